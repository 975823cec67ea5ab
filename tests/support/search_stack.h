// The whole server in-process on a real socket (127.0.0.1, port 0): HTTP server, handler and a
// search service whose outside services are wherever the test says. The planner and the
// engine registry read their settings from the environment while the service is built, as
// at start-up, so the constructor sets those variables first.
#pragma once

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "engines/settings.h"
#include "httpapi/handler.h"
#include "net/http_server.h"
#include "search/service.h"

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
  std::string braveAPIKey;       // empty: unset
  std::string braveAccessToken;  // empty: unset
  std::chrono::nanoseconds httpTimeout = std::chrono::seconds(5);
  int threads = 2;
  net::ServerLimits limits{};
};

class SearchStack {
 public:
  explicit SearchStack(const SearchStackOptions& options) {
    ::setenv("LOCAL_PORTED_ENGINES", options.localEngines.c_str(), 1);
    setOrUnset("BRAVE_API_KEY", options.braveAPIKey);
    setOrUnset("BRAVE_ACCESS_TOKEN", options.braveAccessToken);
    auto service = search::NewService({.UpstreamURL = options.upstreamURL,
                                       .HTTPTimeout = options.httpTimeout,
                                       .Engines = options.outside,
                                       .UpstreamUserAgent = "sondreld/" SONDREL_VERSION});
    auto server =
        net::HttpServer::Listen({.port = 0, .threads = options.threads, .limits = options.limits},
                                httpapi::NewRouter(httpapi::NewHandler(std::move(service))));
    if (!server) throw std::runtime_error(server.error().message());
    server_ = std::move(*server);
    server_->start();
  }

  unsigned short port() const { return server_->port(); }

 private:
  static void setOrUnset(const char* name, const std::string& value) {
    if (value.empty()) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value.c_str(), 1);
    }
  }

  std::unique_ptr<net::HttpServer> server_;
};

}  // namespace sondrel::testing
