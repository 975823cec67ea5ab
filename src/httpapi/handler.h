// The HTTP endpoints: /healthz answers a liveness probe, /readyz a readiness probe (503 once
// the server drains); /search parses the request, runs
// the search and renders the answer, turning each failure into an error reply (400 for the
// request, 500 for the search or the rendering). format=html is the results page when the
// pages are on; off, it is answered 501 right after parsing, without a search. With the
// pages on, "/" is the search form. Beside them, what clients of the upstream and browsers
// ask for: /config, /autocompleter, /opensearch.xml and /rss.xsl.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "httpapi/cors.h"
#include "httpapi/instance_config.h"
#include "httpapi/readiness.h"
#include "httpapi/router.h"
#include "net/http_server.h"
#include "search/service.h"

namespace sondrel::httpapi {

struct HandlerOptions {
  std::string name{};     // what clients show the server as
  std::string baseURL{};  // where clients reach the server; empty: "http://" and the Host header
  std::vector<EngineDescription> upstreamEngines{};  // for /config
  std::vector<std::string> corsOrigins{};            // empty: no CORS headers
  bool uiEnabled = false;                            // the results page is served
  // Told of each /autocompleter request answered without suggestions because the upstream
  // failed or there is none.
  std::function<void(std::string_view)> logLine{};
};

class Handler {
 public:
  // Builds the /config body once, from the service's local engines and the options.
  Handler(std::shared_ptr<const search::Service> searchSvc, HandlerOptions options);

  // Cancelling the awaiting coroutine (the client went away) cancels the search.
  boost::asio::awaitable<net::ServerReply> search(const net::ServerRequest& r) const;
  // 200 "OK", whatever the request holds.
  net::ServerReply healthz(const net::ServerRequest& r) const;
  // The search form, whatever the request holds.
  net::ServerReply searchPage(const net::ServerRequest& r) const;

  // The search form and the results page are served.
  bool pages() const { return options_.uiEnabled; }

  // The JSON built at start (instanceConfigJSON).
  net::ServerReply config(const net::ServerRequest& r) const;
  // ["q", ["s1", ...]] from the upstream; ["q", []] without one, for a blank q, or when the
  // upstream fails, which is logged. 400 for a form that cannot be read or an overlong q.
  boost::asio::awaitable<net::ServerReply> autocompleter(const net::ServerRequest& r) const;
  // The OpenSearch description at the base URL; 400 without one and without a usable Host.
  net::ServerReply openSearch(const net::ServerRequest& r) const;
  // The stylesheet the RSS feed names.
  net::ServerReply rssStylesheet(const net::ServerRequest& r) const;

  const CorsPolicy& cors() const { return cors_; }
  // 200 "OK" while `readiness` is ready, 503 "draining" after.
  static net::ServerReply readyz(const Readiness& readiness);

 private:
  std::shared_ptr<const search::Service> searchSvc_;
  HandlerOptions options_;
  std::string configJSON_;
  CorsPolicy cors_;
};

std::shared_ptr<const Handler> newHandler(std::shared_ptr<const search::Service> searchSvc,
                                          HandlerOptions options);

// A router with /healthz, /readyz (following `readiness`), /search, /config, /autocompleter,
// /opensearch.xml and /rss.xsl registered on `handler`, and "/" when it serves the pages;
// /search, /config and /autocompleter follow its CORS policy.
Router newRouter(std::shared_ptr<const Handler> handler,
                 std::shared_ptr<const Readiness> readiness);

// The paths newRouter registers, in its order, for a handler that serves the pages or not: what
// the metrics count by name before any router exists.
std::vector<std::string> endpointPaths(bool pages);

}  // namespace sondrel::httpapi
