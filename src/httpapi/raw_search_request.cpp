#include "httpapi/raw_search_request.h"

#include <string_view>

namespace sondrel::httpapi {

// Beast keeps every header value without the blanks and tabs around it, and its lookup by name
// ignores case and gives the first of repeated headers.
search::RawSearchRequest rawSearchRequest(const net::ServerRequest& r) {
  const std::string_view target = r.target();
  const std::size_t question = target.find('?');
  return {
      .method = r.method_string(),
      .contentType = r[boost::beast::http::field::content_type],
      .query =
          question == std::string_view::npos ? std::string_view() : target.substr(question + 1),
      .body = r.body(),
      .authorization = r["Authorization"],
      .searchToken = r["X-Search-Token"],
      .braveAccessToken = r["X-Brave-Access-Token"],
  };
}

}  // namespace sondrel::httpapi
