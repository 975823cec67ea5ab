// The HTTP endpoints: /healthz answers a liveness probe; /search parses the request, runs
// the search and renders the answer, turning each failure into an error reply (400 for the
// request, 500 for the search or the rendering). format=html is the results page when the
// pages are on; off, it is answered 501 right after parsing, without a search. With the
// pages on, "/" is the search form.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "httpapi/router.h"
#include "net/http_server.h"
#include "search/service.h"

namespace sondrel::httpapi {

class Handler {
 public:
  Handler(std::shared_ptr<const search::Service> searchSvc, bool pages)
      : searchSvc_(std::move(searchSvc)), pages_(pages) {}

  // Cancelling the awaiting coroutine (the client went away) cancels the search.
  boost::asio::awaitable<net::ServerReply> search(const net::ServerRequest& r) const;
  // 200 "OK", whatever the request holds.
  net::ServerReply healthz(const net::ServerRequest& r) const;
  // The search form, whatever the request holds.
  net::ServerReply searchPage(const net::ServerRequest& r) const;

  bool pages() const { return pages_; }

 private:
  std::shared_ptr<const search::Service> searchSvc_;
  bool pages_;  // the search form and the results page are served
};

// `pages`: serve the search form at "/" and format=html as the results page.
std::shared_ptr<const Handler> newHandler(std::shared_ptr<const search::Service> searchSvc,
                                          bool pages = false);

// A router with /healthz and then /search registered on `handler`, and "/" when it serves
// the pages.
Router newRouter(std::shared_ptr<const Handler> handler);

}  // namespace sondrel::httpapi
