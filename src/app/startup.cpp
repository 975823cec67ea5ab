#include "app/startup.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/log.h"
#include "app/metrics.h"
#include "app/metrics_listener.h"
#include "app/server_assembly.h"
#include "app/server_monitor.h"
#include "app/stop_signals.h"
#include "config/config.h"
#include "net/http_server.h"
#include "text/quote.h"
#include "text/url.h"

namespace sondrel::app {
namespace {

// One line at start: the server runs on, and every search goes without the upstream.
void warnUpstreamRefused(const config::UpstreamConfig& upstream, const Error& why) {
  logLine("warning: " + std::string(upstream.urlSetting) + " " +
          text::quote(text::withoutUserInfo(upstream.url)) +
          " is not usable, serving without an upstream: " + why.message());
}

}  // namespace

int main(std::span<char* const> argv) {
  const std::vector<std::string_view> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  const CommandLine commandLine = parseCommandLine(args);
  switch (commandLine.action) {
    case CommandLine::Action::help:
      std::fputs(usageText().c_str(), stdout);
      return 0;
    case CommandLine::Action::version:
      std::printf("sondreld %s\n", SONDREL_VERSION);
      return 0;
    case CommandLine::Action::usageError:
      std::fprintf(stderr, "sondreld: %s\n%s", commandLine.complaint.c_str(), usageText().c_str());
      return 2;
    case CommandLine::Action::serve:
      break;
  }

  auto cfg = config::load(commandLine.configPath);
  if (!cfg) {
    logLine("failed to load config: " + cfg.error().message());
    return 1;
  }
  setLogFormat(cfg->log.format);
  // Before the first thread: the one that waits for them is to take the stop signals.
  blockStopSignals();
  auto readiness = std::make_shared<httpapi::Readiness>();
  httpapi::Router router = assembleRouter(
      *cfg, [&](const Error& why) { warnUpstreamRefused(cfg->upstream, why); }, logLine, readiness);

  std::shared_ptr<Metrics> metrics;
  if (!cfg->metrics.listen.empty()) {
    metrics = std::make_shared<Metrics>(router.paths(), cfg->localEngines());
  }
  auto server =
      net::HttpServer::listen({.port = cfg->server.port,
                               .threads = cfg->server.threads,
                               .limits = {},
                               .observer = std::make_shared<ServerMonitor>(cfg->log, metrics)},
                              std::move(router));
  if (!server) {
    logLine(server.error().message());
    return 1;
  }
  // After the bind, with the port it got: "listening" means it is.
  logLine("sondreld listening on :" + std::to_string((*server)->port()));
  std::unique_ptr<net::HttpServer> metricsServer;
  if (metrics) {
    auto opened = listenMetrics(cfg->metrics.listen, metrics);
    if (!opened) {
      logLine("metrics: " + opened.error().message());
      return 1;
    }
    metricsServer = std::move(*opened);
    logLine("metrics listening on " +
            cfg->metrics.listen.substr(0, cfg->metrics.listen.rfind(':')) + ":" +
            std::to_string(metricsServer->port()));
    metricsServer->start();
  }
  // The metrics listener serves on through the drain, and stops after it.
  return serveUntilStopped(**server, cfg->shutdownGrace(), [&] { readiness->drain(); });
}

}  // namespace sondrel::app
