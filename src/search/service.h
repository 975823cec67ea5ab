// The search service: plan, local engines one after another, the upstream once, merge.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "contracts/search_request.h"
#include "contracts/search_response.h"
#include "engines/engine.h"
#include "engines/planner.h"
#include "upstream/client.h"

namespace sondrel::search {

class Service {
 public:
  // Cancelling the awaiting coroutine cancels the exchange in progress.
  boost::asio::awaitable<Result<contracts::SearchResponse>> search(
      const contracts::SearchRequest& req) const;

  // The upstream's suggestions for `query` (see upstream::Client::suggestions); none, without
  // asking, for a blank query. Fails with "no upstream" when there is none.
  boost::asio::awaitable<Result<std::vector<std::string>>> suggestions(
      std::string_view query) const;

  // The engines that run in this process: those of the registry that the planner keeps local,
  // in name order.
  std::vector<std::string> localEngines() const;

  bool hasUpstream() const { return upstreamClient_.has_value(); }

 private:
  friend std::shared_ptr<const Service> newService(std::optional<upstream::Client>,
                                                   engines::Planner, engines::Registry);
  Service(std::optional<upstream::Client> upstreamClient, engines::Planner planner,
          engines::Registry localEngines);

  std::optional<upstream::Client> upstreamClient_;
  engines::Planner planner_;
  engines::Registry localEngines_;
};

// A service over the given parts; without `upstreamClient`, engines that are not local are
// not asked at all.
std::shared_ptr<const Service> newService(std::optional<upstream::Client> upstreamClient,
                                          engines::Planner planner, engines::Registry localEngines);

bool shouldFallbackToUpstream(std::string_view engineName, const contracts::SearchResponse& r);

}  // namespace sondrel::search
