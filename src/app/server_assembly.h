// The one place that turns a loaded configuration into the server's parts. Each part gets what
// it needs as values: no part below reads the configuration or our environment variables.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/metrics.h"
#include "base/result.h"
#include "config/config.h"
#include "engines/settings.h"
#include "httpapi/readiness.h"
#include "httpapi/router.h"
#include "search/service.h"

namespace sondrel::app {

// Told why a configured upstream URL was refused; the server then runs without an upstream.
using UpstreamRefused = std::function<void(const Error&)>;

// Writes a line to the process log.
using LogLine = std::function<void(std::string_view)>;

// The search service. One HTTP client with the configured time-out serves the upstream client
// (when the URL is set and usable) and every local engine; the planner keeps the configured
// local engines in this process; the registry holds the engines with their addresses and the
// Brave credentials. The upstream is told this program's name and version in its User-Agent.
// Searches ask their engines as searchSettings says; each engine failure is logged, and every
// engine's outcome goes to `metrics` when there are metrics.
std::shared_ptr<const search::Service> assembleService(const config::Config& cfg,
                                                       const UpstreamRefused& upstreamRefused,
                                                       std::shared_ptr<Metrics> metrics = nullptr);

// The router over assembleService: /healthz, /readyz (following `readiness`), /search and the
// endpoints for clients and browsers, with the server's name, base URL, CORS origins and the
// upstream's engines; the search form at "/" and the results page when the configuration turns
// the pages on. Each /autocompleter request answered without suggestions because the upstream
// failed or there is none goes to `logLine`.
httpapi::Router assembleRouter(const config::Config& cfg, const UpstreamRefused& upstreamRefused,
                               const LogLine& logLine,
                               std::shared_ptr<const httpapi::Readiness> readiness,
                               std::shared_ptr<Metrics> metrics = nullptr);

// How a search asks its engines, as the [search] table says.
search::SearchSettings searchSettings(const config::Config& cfg);

// The local engines' outside services as the configuration names them.
engines::EngineSettings engineSettings(const config::Config& cfg);

}  // namespace sondrel::app
