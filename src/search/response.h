// Writes a search response to the HTTP reply as JSON, CSV or RSS.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "contracts/search_response.h"
#include "json/value.h"

namespace sondrel::search {

using HttpReply = boost::beast::http::response<boost::beast::http::string_body>;

// Sets status, Content-Type and body for `format` ("json", "csv" or "rss"; the handler
// answers "html" itself). Any other format or a response that cannot be encoded leaves `w`
// untouched.
Result<void> WriteSearchResponse(HttpReply& w, std::string_view format,
                                 const contracts::SearchResponse& resp);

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

// The text of a string value, else empty (also for a null `v`).
std::string_view asString(const json::Value* v);

}  // namespace sondrel::search
