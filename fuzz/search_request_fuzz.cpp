// Raw bytes as an HTTP request, read with the server's header and body limits, then handed to
// the search request parser as the handler hands it. A request either fails with one of the fixed
// messages or comes out with every parameter check holding.
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "httpapi/raw_search_request.h"
#include "search/request_params.h"
#include "text/strings.h"

namespace {

namespace http = boost::beast::http;

// Returns true only for a whole message. Bytes after the first request are left unread, and empty
// input gives false because the parser is never done.
bool parseRequest(std::string_view bytes, http::request_parser<http::string_body>& parser) {
  parser.header_limit(16 * 1024);
  parser.body_limit(12 * 1024 * 1024);
  // Without this, put would return after the header even with body bytes at hand.
  parser.eager(true);
  boost::beast::error_code ec;
  while (!parser.is_done() && !bytes.empty()) {
    std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    // All the input is already in the buffer, so a header that needs more can never be completed.
    if (ec == http::error::need_more) return false;
    // A put that takes nothing would repeat the loop forever.
    if (ec || used == 0) return false;
    bytes.remove_prefix(used);
  }
  // A body that ends with the connection is complete only once the parser is told of the end.
  if (!parser.is_done() && parser.is_header_done() && parser.need_eof()) parser.put_eof(ec);
  return !ec && parser.is_done();
}

// The match is exact, so a message added to the request parser or reworded there must be changed
// here too.
bool knownMessage(std::string_view message) {
  static const std::set<std::string_view> kMessages = {"invalid request: cannot parse form",
                                                       "missing required parameter: q",
                                                       "invalid parameter: q",
                                                       "invalid parameter: pageno",
                                                       "invalid parameter: safesearch",
                                                       "invalid parameter: time_range",
                                                       "invalid parameter: timeout_limit",
                                                       "invalid parameter: language"};
  return kMessages.contains(message);
}

// The formats and time ranges are written out here and must follow the parser when it gains one.
// The query limit and the language pattern come from sondrel::search and follow by themselves.
bool validRequest(const sondrel::contracts::SearchRequest& r) {
  static const std::set<std::string_view> kFormats = {"json", "csv", "rss", "html"};
  static const std::set<std::string_view> kRanges = {"day", "week", "month", "year"};
  if (!kFormats.contains(r.format)) return false;
  // A query of white space alone counts as missing, although its size is not zero.
  if (sondrel::text::trimSpace(r.query).empty()) return false;
  if (r.query.size() > sondrel::search::kMaxQueryBytes) return false;
  if (r.pageno < 1 || r.safesearch < 0 || r.safesearch > 2) return false;
  if (r.timeRange && !kRanges.contains(*r.timeRange)) return false;
  if (r.timeoutLimit && *r.timeoutLimit <= 0) return false;
  // "auto" and "all" are accepted by name, before the pattern for language codes is tried.
  if (r.language != "auto" && r.language != "all" &&
      !sondrel::search::kLanguageCodeRe.matches(r.language)) {
    return false;
  }
  if (r.categories.empty()) return false;
  for (const auto& engine : r.engines) {
    if (engine.empty()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::request_parser<http::string_body> parser;
  if (!parseRequest(std::string_view(reinterpret_cast<const char*>(data), size), parser)) {
    return 0;
  }
  const auto raw = sondrel::httpapi::rawSearchRequest(parser.get());
  auto request = sondrel::search::parseSearchRequest(raw);
  // A success is judged by its fields and a failure by its message, so neither outcome goes
  // unchecked.
  if (request ? !validRequest(*request) : !knownMessage(request.error().message())) {
    std::abort();
  }
  return 0;
}
