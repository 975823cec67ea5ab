/*
 * Holds what searches share and gives each search a SearchRun of its own, which reads the
 * service's private members. Suggestions skip that path and go straight to the upstream client.
 * Callers get the service as a shared const object.
 */
#include "search/service.h"

#include <utility>

#include "search/search_run.h"
#include "text/strings.h"

namespace sondrel::search {

// suspension_ is sized from the member localEngines_, not from the parameter already moved from,
// so localEngines_ must stay declared before it. With three registered engines there are four
// slots, the upstream's at index 3.
Service::Service(std::optional<upstream::Client> upstreamClient, engines::Planner planner,
                 engines::Registry localEngines, SearchSettings settings,
                 std::shared_ptr<const OutcomeSink> outcomes)
    : upstreamClient_(std::move(upstreamClient)),
      planner_(std::move(planner)),
      localEngines_(std::move(localEngines)),
      settings_(settings),
      outcomes_(std::move(outcomes)),
      suspension_(localEngines_.size() + 1, settings.suspendAfter, settings.suspendFor) {}

std::shared_ptr<const Service> newService(std::optional<upstream::Client> upstreamClient,
                                          engines::Planner planner, engines::Registry localEngines,
                                          SearchSettings settings,
                                          std::shared_ptr<const OutcomeSink> outcomes) {
  // The constructor is private to friends, so std::make_shared could not call it.
  return std::shared_ptr<const Service>(new Service(std::move(upstreamClient), std::move(planner),
                                                    std::move(localEngines), settings,
                                                    std::move(outcomes)));
}

boost::asio::awaitable<Result<contracts::SearchResponse>> Service::search(
    const contracts::SearchRequest& req) const {
  // The run keeps references to this service and to req, so both must live until the awaited
  // search ends.
  SearchRun run(*this, req);
  co_return co_await run.run();
}

boost::asio::awaitable<Result<std::vector<std::string>>> Service::suggestions(
    std::string_view query) const {
  // Tested before the upstream, so a blank query succeeds with an empty list even without one.
  if (text::trimSpace(query).empty()) co_return std::vector<std::string>{};
  if (!upstreamClient_) co_return fail("no upstream");
  co_return co_await upstreamClient_->suggestions(query);
}

std::vector<std::string> Service::localEngines() const {
  std::vector<std::string> names;
  for (const auto& [name, engine] : localEngines_) {
    if (planner_.portedSet().contains(name)) names.push_back(name);
  }
  return names;
}

bool shouldFallbackToUpstream(std::string_view engineName, const contracts::SearchResponse& r) {
  auto empty = [](const auto& list) { return !list || list->empty(); };
  return engineName == "qwant" && empty(r.results) && empty(r.answers) && empty(r.infoboxes);
}

}  // namespace sondrel::search
