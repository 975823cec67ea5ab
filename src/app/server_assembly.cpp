#include "app/server_assembly.h"

#include <optional>
#include <utility>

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
  if (cfg.Upstream.URL.empty()) return std::nullopt;
  auto client = upstream::NewClient(cfg.Upstream.URL, std::move(http), "sondreld/" SONDREL_VERSION);
  if (!client) {
    upstreamRefused(client.error());
    return std::nullopt;
  }
  return std::move(*client);
}

}  // namespace

std::shared_ptr<const search::Service> assembleService(const config::Config& cfg,
                                                       const UpstreamRefused& upstreamRefused) {
  std::shared_ptr<const net::HttpClient> http = net::NewHttpClient(cfg.HTTPTimeout());
  const engines::BraveCredentials brave{.apiKey = cfg.Engines.Brave.APIKey,
                                        .accessToken = cfg.Engines.Brave.AccessToken};
  return search::NewService(upstreamClient(cfg, http, upstreamRefused),
                            engines::NewPlanner(cfg.LocalEngines()),
                            engines::NewDefaultPortedEngines(http, engineSettings(cfg), brave));
}

httpapi::Router assembleRouter(const config::Config& cfg, const UpstreamRefused& upstreamRefused) {
  return httpapi::NewRouter(httpapi::NewHandler(assembleService(cfg, upstreamRefused)));
}

engines::EngineSettings engineSettings(const config::Config& cfg) {
  const config::EnginesConfig& e = cfg.Engines;
  return {.wikipediaBaseURL = e.Wikipedia.BaseURL,
          .arxivBaseURL = e.Arxiv.BaseURL,
          .crossrefBaseURL = e.Crossref.BaseURL,
          .braveBaseURL = e.Brave.BaseURL,
          .qwantAPIBaseURL = e.Qwant.APIBaseURL,
          .qwantLiteBaseURL = e.Qwant.LiteBaseURL,
          .qwantInternalDomain = e.Qwant.InternalDomain,
          .qwantSponsoredDomain = e.Qwant.SponsoredDomain,
          .projectURL = e.UserAgentURL};
}

}  // namespace sondrel::app
