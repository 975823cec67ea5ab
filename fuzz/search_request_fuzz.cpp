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

bool parseRequest(std::string_view bytes, http::request_parser<http::string_body>& parser) {
  parser.header_limit(16 * 1024);
  parser.body_limit(12 * 1024 * 1024);
  parser.eager(true);
  boost::beast::error_code ec;
  while (!parser.is_done() && !bytes.empty()) {
    std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec == http::error::need_more) return false;
    if (ec || used == 0) return false;
    bytes.remove_prefix(used);
  }
  if (!parser.is_done() && parser.is_header_done() && parser.need_eof()) parser.put_eof(ec);
  return !ec && parser.is_done();
}

bool knownMessage(std::string_view message) {
  static const std::set<std::string_view> messages = {"invalid request: cannot parse form",
                                                      "missing required parameter: q",
                                                      "invalid parameter: q",
                                                      "invalid parameter: pageno",
                                                      "invalid parameter: safesearch",
                                                      "invalid parameter: time_range",
                                                      "invalid parameter: timeout_limit",
                                                      "invalid parameter: language"};
  return messages.contains(message);
}

bool validRequest(const sondrel::contracts::SearchRequest& r) {
  static const std::set<std::string_view> formats = {"json", "csv", "rss", "html"};
  static const std::set<std::string_view> ranges = {"day", "week", "month", "year"};
  if (!formats.contains(r.Format)) return false;
  if (sondrel::text::trimSpace(r.Query).empty()) return false;
  if (r.Query.size() > sondrel::search::kMaxQueryBytes) return false;
  if (r.Pageno < 1 || r.Safesearch < 0 || r.Safesearch > 2) return false;
  if (r.TimeRange && !ranges.contains(*r.TimeRange)) return false;
  if (r.TimeoutLimit && *r.TimeoutLimit <= 0) return false;
  if (r.Language != "auto" && r.Language != "all" &&
      !sondrel::search::languageCodeRe.matches(r.Language)) {
    return false;
  }
  if (r.Categories.empty()) return false;
  for (const auto& engine : r.Engines) {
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
  auto request = sondrel::search::ParseSearchRequest(raw);
  if (request ? !validRequest(*request) : !knownMessage(request.error().message())) {
    std::abort();
  }
  return 0;
}
