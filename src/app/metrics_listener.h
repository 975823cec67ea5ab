// The metrics listener: a server of its own, with one loop, on the [metrics] listen address,
// apart from the search port, so that a scrape never queues behind searches and the port can
// stay inside the cluster. It answers GET (and HEAD) /metrics; every other path is 404.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/metrics.h"
#include "base/result.h"
#include "net/http_server.h"

namespace sondrel::app {

struct ListenAddress {
  std::string address;  // an IP address; empty: every interface
  std::int64_t port = 0;
};

// "127.0.0.1:9464", "[::1]:9464" or ":9464" (every interface).
Result<ListenAddress> parseListenAddress(std::string_view text);

// Opened, not started.
Result<std::unique_ptr<net::HttpServer>> listenMetrics(std::string_view listen,
                                                       std::shared_ptr<const Metrics> metrics);

}  // namespace sondrel::app
