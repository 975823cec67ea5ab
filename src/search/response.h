// Renders a search response as JSON, CSV or RSS.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "contracts/search_response.h"
#include "json/value.h"

namespace sondrel::search {

// An absent list reads as an empty one.
template <class T>
std::span<const T> items(const std::optional<std::vector<T>>& list) {
  return list ? std::span<const T>(*list) : std::span<const T>();
}

template <class S>
std::string_view orEmpty(const std::optional<S>& s) {
  return s ? std::string_view(*s) : std::string_view();
}

struct RenderedResponse {
  std::string_view contentType;  // with its charset
  std::string body;
};

// Whether `format` is rendered: "json", "csv" and "rss" are; "html", which a request may
// name, is not.
bool isRenderedFormat(std::string_view format);

// `resp` in `format`; an error for a format that is not rendered or a response that cannot
// be encoded.
Result<RenderedResponse> renderSearchResponse(std::string_view format,
                                              const contracts::SearchResponse& resp);

// A rough size of a rendered document, so that its body is allocated once in the common case.
std::size_t estimateRenderedSize(const contracts::SearchResponse& resp);

// Append the whole CSV or RSS document to `out`.
void writeCSV(std::string& out, const contracts::SearchResponse& resp);
void writeRSS(std::string& out, const contracts::SearchResponse& resp);

// Appends `s` escaped for XML character data and attribute values; invalid UTF-8 and
// characters outside the XML range become U+FFFD.
void xmlEscape(std::string_view s, std::string& out);

// The host of a URL as written, with ":port" when it names one; empty when the text does not
// parse or has no authority. The view points into `urlStr`.
std::string_view hostFromURL(std::string_view urlStr);

// The shortest decimal that reads back to `d`, never in exponent form; NaN, +Inf, -Inf.
std::string positionalDecimal(double d);

// The text form of an answer's score (`v` null when the key is absent); empty for
// non-numbers.
std::string scoreString(const json::Value* v);

// The member `key` of an answer or infobox; null for a null object or an absent key.
const json::Value* member(const contracts::JsonObjectRef& object, std::string_view key);

// The text of a string value, else empty (also for a null `v`).
std::string_view asString(const json::Value* v);

}  // namespace sondrel::search
