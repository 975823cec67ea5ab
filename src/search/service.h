// The search service: plan, local engines, the upstream, merge. By default the local engines
// are asked one after another, the upstream once after them, and the first error ends the
// search; the settings ask them all at once, and report failing engines instead.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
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
#include "search/engine_outcome.h"
#include "search/suspension.h"
#include "upstream/client.h"

namespace sondrel::search {

// How a search asks its engines. Zero values are the plain behaviour: one after another, and
// the first error ends the search.
struct SearchSettings {
  bool concurrent = false;  // every local engine and the upstream at once
  // A failing engine is left out and named in unresponsive_engines, and the search answers
  // with the others; engines that only the upstream could answer are named "no_upstream" when
  // there is none. The rest of the settings hold in this mode only.
  bool reportFailures = false;
  // The longest a search waits for its engines, shortened by the request's timeout_limit;
  // zero: none beyond each exchange's own time-out (and then only timeout_limit sets one).
  std::chrono::nanoseconds deadline{};
  unsigned suspendAfter = 0;  // failures in a row that pause an engine (Suspension); 0: never
  std::chrono::nanoseconds suspendFor{};
};

class Service {
 public:
  // Cancelling the awaiting coroutine cancels every exchange in progress.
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
  friend class SearchRun;
  friend std::shared_ptr<const Service> newService(std::optional<upstream::Client>,
                                                   engines::Planner, engines::Registry,
                                                   SearchSettings,
                                                   std::shared_ptr<const OutcomeSink>);
  Service(std::optional<upstream::Client> upstreamClient, engines::Planner planner,
          engines::Registry localEngines, SearchSettings settings,
          std::shared_ptr<const OutcomeSink> outcomes);

  std::optional<upstream::Client> upstreamClient_;
  engines::Planner planner_;
  engines::Registry localEngines_;
  SearchSettings settings_;
  std::shared_ptr<const OutcomeSink> outcomes_;  // null: nobody listens
  // One slot per registered engine, in the registry's order, and the upstream's last.
  Suspension suspension_;
};

// A service over the given parts; without `upstreamClient`, engines that are not local are
// not asked at all. `outcomes` (may be null) is told of every engine each search asks.
std::shared_ptr<const Service> newService(std::optional<upstream::Client> upstreamClient,
                                          engines::Planner planner, engines::Registry localEngines,
                                          SearchSettings settings = {},
                                          std::shared_ptr<const OutcomeSink> outcomes = nullptr);

bool shouldFallbackToUpstream(std::string_view engineName, const contracts::SearchResponse& r);

}  // namespace sondrel::search
