#include "app/startup.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/log.h"
#include "app/server_assembly.h"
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
  httpapi::Router router = assembleRouter(
      *cfg, [&](const Error& why) { warnUpstreamRefused(cfg->upstream, why); }, logLine);

  auto server = net::HttpServer::listen(
      {.port = cfg->server.port, .threads = cfg->server.threads, .limits = {}}, std::move(router));
  if (!server) {
    logLine(server.error().message());
    return 1;
  }
  // Once the port is open, and with the port it got: with port 0 that is how a caller learns it.
  logLine("sondreld listening on :" + std::to_string((*server)->port()));
  if (auto served = (*server)->serve(); !served) logLine(served.error().message());
  return 1;
}

}  // namespace sondrel::app
