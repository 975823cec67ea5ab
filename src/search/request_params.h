// Reading a /search request: form values and token sources into a SearchRequest, or the
// message of a refusal.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "contracts/search_request.h"

namespace sondrel::search {

// What parsing reads of a request; the views point into the caller's message. A header
// value comes as HTTP reads it, without the blanks and tabs around it: the first value of a
// repeated header, empty for one that was not sent.
struct RawSearchRequest {
  std::string_view method;       // "GET", "POST", ...; case matters
  std::string_view contentType;  // Content-Type
  std::string_view query;        // the request target after its first "?"
  std::string_view body;
  std::string_view authorization;     // Authorization
  std::string_view searchToken;       // X-Search-Token
  std::string_view braveAccessToken;  // X-Brave-Access-Token
};

// "^[a-z]{2,3}(-[a-zA-Z]{2})?$", matched by hand: it runs on every request.
struct LanguageCodePattern {
  bool matches(std::string_view s) const;
};
inline constexpr LanguageCodePattern kLanguageCodeRe{};

// The longest query accepted, in bytes after form decoding. Every format echoes the query,
// RSS many times over, so an unbounded one would multiply into the reply.
inline constexpr std::size_t kMaxQueryBytes = 8192;

// The form comes from the query string and, for url-encoded POST, PUT and PATCH bodies, from
// the body (body values first; the first value of a name counts).
Result<contracts::SearchRequest> parseSearchRequest(const RawSearchRequest& r);

}  // namespace sondrel::search
