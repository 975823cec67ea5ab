// The HTTP endpoints: /healthz answers a liveness probe, /readyz a readiness probe (503 once
// the server drains); /search parses the request, runs
// the search and renders the answer, turning each failure into an error reply (400 for the
// request, 500 for the search or the rendering). A format that is not rendered (html) is
// answered 501 right after parsing, without a search.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "httpapi/readiness.h"
#include "httpapi/router.h"
#include "net/http_server.h"
#include "search/service.h"

namespace sondrel::httpapi {

class Handler {
 public:
  explicit Handler(std::shared_ptr<const search::Service> searchSvc)
      : searchSvc_(std::move(searchSvc)) {}

  // Cancelling the awaiting coroutine (the client went away) cancels the search.
  boost::asio::awaitable<net::ServerReply> search(const net::ServerRequest& r) const;
  // 200 "OK", whatever the request holds.
  net::ServerReply healthz(const net::ServerRequest& r) const;
  // 200 "OK" while `readiness` is ready, 503 "draining" after.
  static net::ServerReply readyz(const Readiness& readiness);

 private:
  std::shared_ptr<const search::Service> searchSvc_;
};

std::shared_ptr<const Handler> newHandler(std::shared_ptr<const search::Service> searchSvc);

// A router with /healthz, /readyz and then /search registered on `handler`.
Router newRouter(std::shared_ptr<const Handler> handler,
                 std::shared_ptr<const Readiness> readiness);

}  // namespace sondrel::httpapi
