// Reading a /search request: form values and token headers into a SearchRequest, or the
// message of a 400 reply.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "contracts/search_request.h"

namespace sondrel::search {

using HTTPRequest = boost::beast::http::request<boost::beast::http::string_body>;

// "^[a-z]{2,3}(-[a-zA-Z]{2})?$", matched by hand: it runs on every request.
struct LanguageCodePattern {
  bool matches(std::string_view s) const;
};
inline constexpr LanguageCodePattern languageCodeRe{};

// The longest query accepted, in bytes after form decoding. Every format echoes the query,
// RSS many times over, so an unbounded one would multiply into the reply.
inline constexpr std::size_t kMaxQueryBytes = 8192;

// The form comes from the query string and, for url-encoded POST, PUT and PATCH bodies, from
// the body (body values first; the first value of a name counts).
Result<contracts::SearchRequest> ParseSearchRequest(const HTTPRequest& r);

}  // namespace sondrel::search
