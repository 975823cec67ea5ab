/*
 * Builds the server that exposes the metrics for scraping. listenMetrics parses the address first,
 * so a malformed one gives an error before a server is made, then hands a router with the one
 * route to net::HttpServer. Each GET or HEAD on that route runs metricsReply, which renders the
 * counters afresh.
 */
#include "app/metrics_listener.h"

#include <boost/beast/http/verb.hpp>
#include <charconv>
#include <utility>

#include "httpapi/error_reply.h"
#include "httpapi/router.h"
#include "text/quote.h"

namespace sondrel::app {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

boost::asio::awaitable<net::ServerReply> metricsReply(std::shared_ptr<const Metrics> metrics,
                                                      const net::ServerRequest& r) {
  // Refused before the scrape, which has to sum every shard; HTTP requires a 405 reply to carry
  // Allow.
  if (r.method() != http::verb::get && r.method() != http::verb::head) {
    net::ServerReply refused =
        httpapi::errorReply(http::status::method_not_allowed, "method not allowed");
    refused.set(http::field::allow, "GET, HEAD");
    co_return refused;
  }
  net::ServerReply reply{http::status::ok, 11};
  reply.set(http::field::content_type, kExpositionType);
  reply.body() = metrics->scrape();
  co_return reply;
}

}  // namespace

// The last colon splits host and port, so those inside a bracketed IPv6 address stay in the host:
// [::1]:9464 gives ::1 and 9464.
Result<ListenAddress> parseListenAddress(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return fail("metrics.listen " + text::quote(text) + ": expected host:port");
  }
  std::string_view host = text.substr(0, colon);
  const std::string_view portText = text.substr(colon + 1);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  ListenAddress listen{.address = std::string(host)};
  const auto [end, ec] = std::from_chars(portText.begin(), portText.end(), listen.port);
  // from_chars stops at the first character that is not a digit, so the end check is what rejects
  // a port like 9464x.
  if (portText.empty() || ec != std::errc() || end != portText.end()) {
    return fail("metrics.listen " + text::quote(text) + ": invalid port");
  }
  return listen;
}

Result<std::unique_ptr<net::HttpServer>> listenMetrics(std::string_view listen,
                                                       std::shared_ptr<const Metrics> metrics) {
  auto address = parseListenAddress(listen);
  if (!address) return fail(address.error());
  httpapi::Router router;
  // The handler's copy of the pointer keeps the metrics alive as long as the handler itself.
  router.handle("/metrics", [metrics = std::move(metrics)](const net::ServerRequest& r) {
    return metricsReply(metrics, r);
  });
  return net::HttpServer::listen(
      {.address = address->address, .port = address->port, .threads = 1, .limits = {}},
      std::move(router));
}

}  // namespace sondrel::app
