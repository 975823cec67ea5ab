// The whole server in-process on a real socket (127.0.0.1, port 0): HTTP server, handler and a
// search service whose outside services are wherever the test says. The stack is put together
// from its parts, each given its settings as values, as the server's assembly does from the
// configuration.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "engines/factory.h"
#include "engines/planner.h"
#include "engines/settings.h"
#include "httpapi/handler.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "search/service.h"
#include "text/strings.h"
#include "upstream/client.h"

namespace sondrel::testing {

// Every outside service of the local engines at `baseURL`.
inline engines::EngineSettings outsideServicesAt(const std::string& baseURL) {
  engines::EngineSettings settings;
  for (std::string* url :
       {&settings.wikipediaBaseURL, &settings.arxivBaseURL, &settings.crossrefBaseURL,
        &settings.braveBaseURL, &settings.qwantAPIBaseURL, &settings.qwantLiteBaseURL}) {
    *url = baseURL;
  }
  return settings;
}

struct SearchStackOptions {
  std::string upstreamURL;  // empty: no upstream
  engines::EngineSettings outside;
  std::string localEngines = "wikipedia,arxiv,crossref,braveapi,qwant";
  std::string braveAPIKey;       // empty: none
  std::string braveAccessToken;  // empty: no gate
  std::chrono::nanoseconds httpTimeout = std::chrono::seconds(5);
  search::SearchSettings search{};  // how a search asks its engines
  int threads = 2;
  net::ServerLimits limits{};
  httpapi::HandlerOptions handler{};
};

class SearchStack {
 public:
  explicit SearchStack(const SearchStackOptions& options) {
    const auto http = net::newHttpClient(options.httpTimeout);
    std::optional<upstream::Client> upstreamClient;
    if (!options.upstreamURL.empty()) {
      auto client = upstream::newClient(options.upstreamURL, http, "sondreld/" SONDREL_VERSION);
      if (!client) throw std::runtime_error(client.error().message());
      upstreamClient = std::move(*client);
    }
    auto service = search::newService(
        std::move(upstreamClient), engines::newPlanner(text::splitCSV(options.localEngines)),
        engines::newDefaultPortedEngines(
            http, options.outside,
            {.apiKey = options.braveAPIKey, .accessToken = options.braveAccessToken}),
        options.search);
    auto server = net::HttpServer::listen(
        {.port = 0, .threads = options.threads, .limits = options.limits},
        httpapi::newRouter(httpapi::newHandler(std::move(service), options.handler),
                           std::make_shared<httpapi::Readiness>()));
    if (!server) throw std::runtime_error(server.error().message());
    server_ = std::move(*server);
    server_->start();
  }

  unsigned short port() const { return server_->port(); }

 private:
  std::unique_ptr<net::HttpServer> server_;
};

}  // namespace sondrel::testing
