#include "app/startup.h"

#include <cstdio>
#include <optional>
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
#include "httpapi/handler.h"
#include "net/http_server.h"
#include "text/quote.h"
#include "text/strings.h"
#include "text/url.h"

namespace sondrel::app {
namespace {

// One line at start: the server runs on, and every search goes without the upstream.
void warnUpstreamRefused(const config::UpstreamConfig& upstream, const Error& why) {
  logLine("warning: " + std::string(upstream.urlSetting) + " " +
          text::quote(text::withoutUserInfo(upstream.url)) +
          " is not usable, serving without an upstream: " + why.message());
}

// The configuration as start-up loads it, with a line for each of its warnings; empty, after
// the fatal line, when it cannot be loaded.
std::optional<config::Config> loadConfig(const CommandLine& commandLine) {
  auto cfg =
      config::load(commandLine.configPath,
                   commandLine.configGiven ? config::MissingFile::warn : config::MissingFile::skip);
  if (!cfg) {
    logLine("failed to load config: " + cfg.error().message());
    return std::nullopt;
  }
  setLogFormat(cfg->log.format);
  for (const std::string& warning : cfg->warnings) logLine("warning: " + warning);
  return std::move(*cfg);
}

net::ServerOptions serverOptions(const config::Config& cfg) {
  return {.address = cfg.server.address,
          .port = cfg.server.port,
          .threads = cfg.server.threads,
          .limits = {}};
}

// The line after "listening": the few settings that decide how the server answers.
std::string summary(const config::Config& cfg) {
  std::vector<std::string> shown;
  for (const config::Setting& setting : config::describe(cfg)) {
    if (setting.inSummary) shown.push_back(setting.key + "=" + setting.value);
  }
  return "settings: " + text::join(shown, " ");
}

// -check-config: everything start-up does short of opening the port. The settings go to
// stdout, the warnings and the reason not to start to stderr, as they would at start.
int checkConfig(const CommandLine& commandLine) {
  const auto cfg = loadConfig(commandLine);
  if (!cfg) return 1;
  // Building the service is what tells whether the upstream URL would be refused.
  assembleService(*cfg, [&](const Error& why) { warnUpstreamRefused(cfg->upstream, why); });
  for (const config::Setting& setting : config::describe(*cfg)) {
    std::printf("%s = %s\n", setting.key.c_str(), setting.value.c_str());
  }
  if (auto listenable = net::HttpServer::check(serverOptions(*cfg)); !listenable) {
    logLine(listenable.error().message());
    return 1;
  }
  return 0;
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
    case CommandLine::Action::checkConfig:
      return checkConfig(commandLine);
    case CommandLine::Action::serve:
      break;
  }

  const auto cfg = loadConfig(commandLine);
  if (!cfg) return 1;
  // Before the first thread: the one that waits for them is to take the stop signals.
  blockStopSignals();
  auto readiness = std::make_shared<httpapi::Readiness>();
  std::shared_ptr<Metrics> metrics;
  if (!cfg->metrics.listen.empty()) {
    metrics =
        std::make_shared<Metrics>(httpapi::endpointPaths(cfg->ui.enabled), cfg->localEngines());
  }
  httpapi::Router router = assembleRouter(
      *cfg, [&](const Error& why) { warnUpstreamRefused(cfg->upstream, why); }, logLine, readiness,
      metrics);
  net::ServerOptions options = serverOptions(*cfg);
  options.observer = std::make_shared<ServerMonitor>(cfg->log, metrics);
  auto server = net::HttpServer::listen(options, std::move(router));
  if (!server) {
    logLine(server.error().message());
    return 1;
  }
  // Once the port is open, and with the port it got: with port 0 that is how a caller learns it.
  logLine("sondreld listening on " + net::hostPort(cfg->server.address, (*server)->port()));
  logLine(summary(*cfg));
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
