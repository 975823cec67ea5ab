#include "search/service.h"

#include <algorithm>
#include <utility>

#include "search/merge.h"
#include "text/strings.h"

namespace sondrel::search {
namespace {

constexpr std::string_view kQwant = "qwant";

}  // namespace

Service::Service(std::optional<upstream::Client> upstreamClient, engines::Planner planner,
                 engines::Registry localEngines)
    : upstreamClient_(std::move(upstreamClient)),
      planner_(std::move(planner)),
      localEngines_(std::move(localEngines)) {}

std::shared_ptr<const Service> newService(std::optional<upstream::Client> upstreamClient,
                                          engines::Planner planner,
                                          engines::Registry localEngines) {
  return std::shared_ptr<const Service>(
      new Service(std::move(upstreamClient), std::move(planner), std::move(localEngines)));
}

boost::asio::awaitable<Result<contracts::SearchResponse>> Service::search(
    const contracts::SearchRequest& req) const {
  engines::EnginePlan plan = planner_.plan(req);
  std::vector<contracts::SearchResponse> responses;
  responses.reserve(plan.local.size() + 1);

  for (const auto& name : plan.local) {
    auto engine = localEngines_.find(name);
    if (engine == localEngines_.end()) continue;
    auto response = co_await engine->second->search(req);
    if (!response) co_return fail(std::move(response.error()));
    const bool fallback = shouldFallbackToUpstream(name, *response);
    responses.push_back(std::move(*response));
    // An empty local qwant answer is asked of the upstream instead.
    if (fallback && std::ranges::find(plan.upstream, kQwant) == plan.upstream.end()) {
      plan.upstream.emplace_back(kQwant);
    }
  }

  if (upstreamClient_ && !plan.upstream.empty()) {
    auto response = co_await upstreamClient_->searchJSON(plan.upstream, req);
    if (!response) co_return fail(std::move(response.error()));
    responses.push_back(std::move(*response));
  }

  if (responses.empty()) co_return contracts::emptyResponse(req.query);
  contracts::SearchResponse merged = mergeResponses(std::move(responses));
  if (merged.query.empty()) merged.query = req.query;
  co_return merged;
}

boost::asio::awaitable<Result<std::vector<std::string>>> Service::suggestions(
    std::string_view query) const {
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
  return engineName == kQwant && empty(r.results) && empty(r.answers) && empty(r.infoboxes);
}

}  // namespace sondrel::search
