/*
 * Keeps the routes in a list and searches it from the front for each request, handing back the
 * coroutine of the first match.
 */
#include "httpapi/router.h"

#include "httpapi/error_reply.h"

namespace sondrel::httpapi {
namespace {

boost::asio::awaitable<net::ServerReply> notFound() {
  co_return errorReply(boost::beast::http::status::not_found, "not found");
}

}  // namespace

// Nothing checks for duplicates: of two routes with one path the earlier answers, though paths()
// lists both.
void Router::handle(std::string path, Route route) {
  routes_.emplace_back(std::move(path), std::move(route));
}

std::vector<std::string> Router::paths() const {
  std::vector<std::string> paths;
  for (const auto& route : routes_) paths.push_back(route.first);
  return paths;
}

boost::asio::awaitable<net::ServerReply> Router::operator()(const net::ServerRequest& r) const {
  const std::string_view path = requestPath(r.target());
  for (const auto& [routePath, route] : routes_) {
    if (routePath == path) return route(r);
  }
  return notFound();
}

std::string_view requestPath(std::string_view target) {
  if (!target.starts_with('/')) {
    if (const auto scheme = target.find("://"); scheme != std::string_view::npos) {
      target.remove_prefix(scheme + 3);
      const auto path = target.find_first_of("/?");
      target = path == std::string_view::npos ? std::string_view() : target.substr(path);
    }
  }
  return target.substr(0, target.find('?'));
}

}  // namespace sondrel::httpapi
