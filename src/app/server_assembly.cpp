/*
 * Wires the configuration into a search service and the HTTP router on top of it. assembleRouter
 * calls assembleService, which creates one HTTP client, shares it between the optional upstream
 * client and the local engines, and adds the planner, the settings and the outcome sink. The
 * finished service is then asked whether it has an upstream before it is handed to the handler. A
 * refused upstream URL is reported through the callback during assembly and does not stop it.
 */
#include "app/server_assembly.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/engine_outcomes.h"
#include "engines/factory.h"
#include "engines/planner.h"
#include "httpapi/handler.h"
#include "net/http_client.h"
#include "upstream/client.h"

namespace sondrel::app {
namespace {

// No URL is no upstream; an unusable one is the same, and `upstreamRefused` is told why.
std::optional<upstream::Client> upstreamClient(const config::Config& cfg,
                                               std::shared_ptr<const net::HttpClient> http,
                                               const UpstreamRefused& upstreamRefused) {
  // The callback runs at most once per call, and only for a URL that was set; an empty one is
  // passed over in silence.
  if (cfg.upstream.url.empty()) return std::nullopt;
  auto client = upstream::newClient(cfg.upstream.url, std::move(http), "sondreld/" SONDREL_VERSION);
  if (!client) {
    upstreamRefused(client.error());
    return std::nullopt;
  }
  return std::move(*client);
}

}  // namespace

search::SearchSettings searchSettings(const config::Config& cfg) {
  const config::SearchConfig& s = cfg.search;
  // A search deadline of 3 s under an HTTP time-out of 5 s is kept, while 5 s against 5 s becomes
  // zero, meaning no timer. suspendAfter is capped before the narrowing cast, since 4294967296
  // would otherwise turn into 0.
  return {.concurrent = s.concurrent,
          .reportFailures = cfg.reportsEngineFailures(),
          // Every exchange ends by the HTTP time-out: a deadline as long needs no timer.
          .deadline = cfg.searchDeadline() < cfg.httpTimeout() ? cfg.searchDeadline()
                                                               : std::chrono::nanoseconds::zero(),
          .suspendAfter = static_cast<unsigned>(std::min<std::int64_t>(s.suspendAfter, UINT32_MAX)),
          .suspendFor = cfg.suspendFor()};
}

std::shared_ptr<const search::Service> assembleService(const config::Config& cfg,
                                                       const UpstreamRefused& upstreamRefused,
                                                       std::shared_ptr<Metrics> metrics) {
  std::shared_ptr<const net::HttpClient> http = net::newHttpClient(
      cfg.httpTimeout(), cfg.usesOwnHTTPClient() ? net::PlainHTTP::own : net::PlainHTTP::curl);
  const engines::BraveCredentials brave{.apiKey = cfg.engines.brave.apiKey,
                                        .accessToken = cfg.engines.brave.accessToken};
  // Every engine failure is logged, whether it ends the search or is only reported.
  auto outcomes = std::make_shared<const EngineOutcomes>(std::move(metrics));
  // The client is copied into both calls: the order in which arguments are evaluated is
  // unspecified, so moving it into one could leave the other with null.
  return search::newService(upstreamClient(cfg, http, upstreamRefused),
                            engines::newPlanner(cfg.localEngines(), cfg.upstream.forwardCategories),
                            engines::newDefaultPortedEngines(http, engineSettings(cfg), brave),
                            searchSettings(cfg), std::move(outcomes));
}

httpapi::Router assembleRouter(const config::Config& cfg, const UpstreamRefused& upstreamRefused,
                               const LogLine& logLine,
                               std::shared_ptr<const httpapi::Readiness> readiness,
                               std::shared_ptr<Metrics> metrics) {
  std::shared_ptr<const search::Service> service =
      assembleService(cfg, upstreamRefused, std::move(metrics));
  httpapi::HandlerOptions options{.name = cfg.server.name,
                                  .baseURL = cfg.server.baseURL,
                                  .upstreamEngines = {},
                                  .corsOrigins = cfg.server.corsOrigins,
                                  .uiEnabled = cfg.ui.enabled,
                                  .logLine = logLine};
  // Without an upstream its engines are not asked, so clients are not offered them.
  if (service->hasUpstream()) {
    for (const config::UpstreamEngine& engine : cfg.upstream.engines) {
      options.upstreamEngines.push_back({engine.name, engine.categories, engine.shortcut});
    }
  }
  // The service is moved away here, so the question about its upstream has to come before.
  return httpapi::newRouter(httpapi::newHandler(std::move(service), std::move(options)),
                            std::move(readiness));
}

engines::EngineSettings engineSettings(const config::Config& cfg) {
  const config::EnginesConfig& e = cfg.engines;
  // Designated initializers have to follow the declaration order in EngineSettings, so a new field
  // goes in its place there. projectURL comes from userAgentURL, which sits on the engines table
  // itself rather than under one engine.
  return {.wikipediaBaseURL = e.wikipedia.baseURL,
          .arxivBaseURL = e.arxiv.baseURL,
          .crossrefBaseURL = e.crossref.baseURL,
          .braveBaseURL = e.brave.baseURL,
          .qwantAPIBaseURL = e.qwant.apiBaseURL,
          .qwantLiteBaseURL = e.qwant.liteBaseURL,
          .qwantInternalDomain = e.qwant.internalDomain,
          .qwantSponsoredDomain = e.qwant.sponsoredDomain,
          .projectURL = e.userAgentURL};
}

}  // namespace sondrel::app
