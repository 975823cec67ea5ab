// What the server tells of each request, turned into the operator's view: the metrics (when
// they are on), a log line for every reply with status 500, and the access log (when it is
// on). Runs on the loops: log lines are single writes, metrics lock-free counters.
#pragma once

#include <memory>

#include "app/metrics.h"
#include "config/config.h"
#include "net/http_server.h"

namespace sondrel::app {

class ServerMonitor : public net::ServerObserver {
 public:
  // `metrics` may be null: none are kept.
  ServerMonitor(const config::LogConfig& log, std::shared_ptr<Metrics> metrics)
      : log_(log), metrics_(std::move(metrics)) {}

  void started(const net::ServerRequest& request) override;
  void finished(const net::Exchange& exchange) override;

 private:
  const config::LogConfig log_;
  const std::shared_ptr<Metrics> metrics_;
};

}  // namespace sondrel::app
