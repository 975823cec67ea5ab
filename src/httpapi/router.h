// Routes requests by exact path, for every method. The path is the request target without
// its query; "/search/" is not "/search". Anything unrouted gets a 404.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_server.h"

namespace sondrel::httpapi {

using Route = std::function<boost::asio::awaitable<net::ServerReply>(const net::ServerRequest&)>;

class Router {
 public:
  void handle(std::string path, Route route);

  // The routed paths, in the order they were registered.
  std::vector<std::string> paths() const;

  // Usable as the server's request handler; only read after the routes are registered.
  boost::asio::awaitable<net::ServerReply> operator()(const net::ServerRequest& r) const;

 private:
  std::vector<std::pair<std::string, Route>> routes_;
};

// The path of a request target: origin form ("/p?q") or absolute form ("http://h/p?q").
std::string_view requestPath(std::string_view target);

}  // namespace sondrel::httpapi
