// The one place that turns a loaded configuration into the server's parts. Each part gets what
// it needs as values: no part below reads the configuration or our environment variables.
#pragma once

#include <functional>
#include <memory>

#include "base/result.h"
#include "config/config.h"
#include "engines/settings.h"
#include "httpapi/router.h"
#include "search/service.h"

namespace sondrel::app {

// Told why a configured upstream URL was refused; the server then runs without an upstream.
using UpstreamRefused = std::function<void(const Error&)>;

// The search service. One HTTP client with the configured time-out serves the upstream client
// (when the URL is set and usable) and every local engine; the planner keeps the configured
// local engines in this process; the registry holds the engines with their addresses and the
// Brave credentials. The upstream is told this program's name and version in its User-Agent.
// Searches ask their engines as searchSettings says; in "report" mode each engine failure is
// logged.
std::shared_ptr<const search::Service> assembleService(const config::Config& cfg,
                                                       const UpstreamRefused& upstreamRefused);

// The /healthz and /search router over assembleService.
httpapi::Router assembleRouter(const config::Config& cfg, const UpstreamRefused& upstreamRefused);

// How a search asks its engines, as the [search] table says.
search::SearchSettings searchSettings(const config::Config& cfg);

// The local engines' outside services as the configuration names them.
engines::EngineSettings engineSettings(const config::Config& cfg);

}  // namespace sondrel::app
