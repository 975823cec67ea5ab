#include "app/server_monitor.h"

#include <string_view>
#include <vector>

#include "app/log.h"
#include "httpapi/router.h"

namespace sondrel::app {
namespace {

constexpr std::string_view kSearchPath = "/search";

// The error reply's body is the message and a line feed.
std::string_view errorMessage(const net::ServerReply& reply) {
  std::string_view body = reply.body();
  if (body.ends_with('\n')) body.remove_suffix(1);
  return body;
}

}  // namespace

void ServerMonitor::started(const net::ServerRequest& request) {
  if (metrics_ && httpapi::requestPath(request.target()) == kSearchPath) metrics_->searchStarted();
}

void ServerMonitor::finished(const net::Exchange& exchange) {
  // The path never carries the query string, where the search terms are.
  const std::string_view path = httpapi::requestPath(exchange.request.target());
  const unsigned status = exchange.reply != nullptr ? exchange.reply->result_int() : 0;
  if (metrics_) {
    if (path == kSearchPath) metrics_->searchFinished(exchange.elapsed, exchange.reply != nullptr);
    if (exchange.reply != nullptr) metrics_->recordReply(path, status);
  }
  if (exchange.reply == nullptr) return;
  const std::string_view method = exchange.request.method_string();
  if (status == 500) {
    std::vector<LogField> fields = {{"method", method},
                                    {"path", path},
                                    {"status", std::int64_t{status}},
                                    {"duration", secondsOf(exchange.elapsed)},
                                    {"client", exchange.client}};
    // A failed search's message may quote the query (an engine's URL, an echoed body).
    if (log_.queries) fields.push_back({"error", errorMessage(*exchange.reply)});
    logEvent("internal error", fields);
  }
  if (log_.access) {
    logEvent("access", {{"method", method},
                        {"path", path},
                        {"status", std::int64_t{status}},
                        {"bytes", static_cast<std::int64_t>(exchange.bytes)},
                        {"duration", secondsOf(exchange.elapsed)},
                        {"client", exchange.client}});
  }
}

}  // namespace sondrel::app
