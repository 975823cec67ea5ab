// The search service: plan, local engines one after another, the upstream once, merge.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "contracts/search_request.h"
#include "contracts/search_response.h"
#include "engines/engine.h"
#include "engines/planner.h"
#include "engines/settings.h"
#include "upstream/client.h"

namespace sondrel::search {

struct ServiceConfig {
  std::string UpstreamURL;                 // empty: no upstream
  std::chrono::nanoseconds HTTPTimeout{};  // zero or less: 10 seconds
  engines::EngineSettings Engines;         // outside services' addresses
  std::string UpstreamUserAgent;           // the program and its version, "sondreld/0.1.0"
  // Told why a non-empty UpstreamURL was refused; the service then has no upstream.
  std::function<void(const Error&)> UpstreamRefused = [](const Error&) {};
};

class Service {
 public:
  // Cancelling the awaiting coroutine cancels the exchange in progress.
  boost::asio::awaitable<Result<contracts::SearchResponse>> Search(
      const contracts::SearchRequest& req) const;

 private:
  friend std::shared_ptr<const Service> NewService(const ServiceConfig& cfg);
  friend std::shared_ptr<const Service> newServiceWith(std::optional<upstream::Client>,
                                                       engines::Planner, engines::Registry);
  Service(std::optional<upstream::Client> upstreamClient, engines::Planner planner,
          engines::Registry localEngines);

  std::optional<upstream::Client> upstreamClient_;
  engines::Planner planner_;
  engines::Registry localEngines_;
};

std::shared_ptr<const Service> NewService(const ServiceConfig& cfg);

// For tests: a service over the given parts.
std::shared_ptr<const Service> newServiceWith(std::optional<upstream::Client> upstreamClient,
                                              engines::Planner planner,
                                              engines::Registry localEngines);

bool shouldFallbackToUpstream(std::string_view engineName, const contracts::SearchResponse& r);

}  // namespace sondrel::search
