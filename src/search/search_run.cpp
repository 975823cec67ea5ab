#include "search/search_run.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <iterator>
#include <limits>
#include <utility>

#include "engines/engine_response.h"
#include "search/merge.h"

namespace sondrel::search {
namespace asio = boost::asio;
namespace {

constexpr std::string_view kQwant = "qwant";
// What the deadline's child of `together` finishes with, beside the exchanges' indexes.
constexpr std::size_t kDeadlinePassed = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kDeadlineCanceled = kDeadlinePassed - 1;

bool refusedUs(const contracts::SearchResponse& response) {
  return response.unresponsiveEngines &&
         std::ranges::any_of(*response.unresponsiveEngines, [](const auto& pair) {
           return pair.reason == engines::kBlockedReason;
         });
}

using Child =
    decltype(asio::co_spawn(std::declval<asio::any_io_executor>(),
                            std::declval<asio::awaitable<std::size_t>>(), asio::deferred));

}  // namespace

SearchRun::SearchRun(const Service& service, const contracts::SearchRequest& req)
    : service_(service), req_(req), plan_(service.planner_.plan(req)) {
  const engines::Registry& registry = service.localEngines_;
  exchanges_.reserve(plan_.local.size() + 2);
  for (auto& name : plan_.local) {
    auto engine = registry.find(name);
    if (engine == registry.end()) continue;
    exchanges_.push_back({.engine = engine->second.get(),
                          .slot = static_cast<std::size_t>(std::distance(registry.begin(), engine)),
                          .names = {std::move(name)},
                          .planned = true});
  }
  if (!service.upstreamClient_) return;
  upstream_ = exchanges_.size();
  const bool forwarding = plan_.upstreamCategories && !plan_.upstreamCategories->empty();
  exchanges_.push_back({.slot = registry.size(),
                        .names = plan_.upstream,
                        .planned = !plan_.upstream.empty() || forwarding});
  exchanges_.push_back({.slot = registry.size()});  // qwant's, asked at once beside the upstream
}

std::optional<SearchRun::Clock::duration> SearchRun::deadline() const {
  if (!reporting()) return std::nullopt;
  std::chrono::nanoseconds limit = service_.settings_.deadline;
  if (req_.timeoutLimit) {
    // Parsing keeps the limit positive; a huge one is no limit.
    const double ns = *req_.timeoutLimit * 1e9;
    if (ns < static_cast<double>(std::numeric_limits<std::int64_t>::max()) &&
        (limit <= limit.zero() || ns < static_cast<double>(limit.count()))) {
      limit = std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
    }
  }
  if (limit <= limit.zero()) return std::nullopt;
  return limit;
}

// What an upstream exchange sends as its categories (null: the request's). Forwarded
// categories go with the upstream's own exchange only: qwant's is for qwant alone.
const std::vector<std::string>* SearchRun::categories(const Exchange& x) const {
  static const std::vector<std::string> kNone;
  if (!plan_.upstreamCategories) return nullptr;
  return &x == &exchanges_[upstream_] ? &*plan_.upstreamCategories : &kNone;
}

asio::awaitable<void> SearchRun::ask(Exchange& x) {
  x.started = Clock::now();
  if (reporting() && service_.suspension_.suspended(x.slot, x.started)) {
    x.suspended = true;
    co_return;
  }
  std::optional<Result<contracts::SearchResponse>> reply;
  if (x.engine != nullptr) {
    reply.emplace(co_await x.engine->search(req_));
  } else {
    reply.emplace(co_await service_.upstreamClient_->searchJSON(x.names, req_, categories(x)));
  }
  if (stopped_) co_return;  // the search has ended without this answer
  x.elapsed = Clock::now() - x.started;
  x.reply = std::move(reply);
}

// An empty local qwant answer is asked of the upstream instead: in turn, the upstream is
// asked for it with its other engines; at once, the upstream request has long gone, so qwant
// gets one of its own, and the other engines' answers are not held up for it.
asio::awaitable<void> SearchRun::askWithFallback(Exchange& x) {
  co_await ask(x);
  if (x.engine == nullptr || !x.reply || !*x.reply || x.names.front() != kQwant ||
      !shouldFallbackToUpstream(kQwant, **x.reply)) {
    co_return;
  }
  Exchange* target = fallbackTarget();
  if (target == nullptr) co_return;
  target->names.emplace_back(kQwant);
  target->planned = true;
  if (service_.settings_.concurrent && !stopped_) co_await ask(*target);
}

SearchRun::Exchange* SearchRun::fallbackTarget() {
  if (!service_.upstreamClient_ ||
      std::ranges::find(plan_.upstream, kQwant) != plan_.upstream.end()) {
    return nullptr;
  }
  Exchange& upstream = exchanges_[upstream_];
  if (!service_.settings_.concurrent || !upstream.planned) return &upstream;
  return &exchanges_[upstream_ + 1];
}

asio::awaitable<void> SearchRun::inTurn() {
  for (Exchange& x : exchanges_) {
    if (stopped_) break;
    if (!x.planned || x.reply || x.suspended) continue;  // qwant's may have been asked with it
    co_await askWithFallback(x);
    // "fail" ends at the first error; a cancelled exchange means that the client left.
    if (x.reply && !*x.reply && (!reporting() || x.reply->error().fault() == Fault::canceled)) {
      break;
    }
  }
}

// The children of `together` end with their index, never with an exception: a cancelled
// exchange ends with its own error.
asio::awaitable<std::size_t> SearchRun::inTurnAlone() {
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await inTurn();
  co_return 0;
}

asio::awaitable<std::size_t> SearchRun::alone(std::size_t index) {
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await askWithFallback(exchanges_[index]);
  co_return index;
}

asio::awaitable<std::size_t> SearchRun::waitFor(Clock::duration deadline) {
  co_await asio::this_coro::throw_if_cancelled(false);
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return error ? kDeadlineCanceled : kDeadlinePassed;
}

// Runs the exchanges as children of one group, which cancels those still running when the
// search ends early and waits for them, so that none outlives the request it reads.
asio::awaitable<void> SearchRun::together(std::optional<Clock::duration> deadline) {
  const auto executor = co_await asio::this_coro::executor;
  std::vector<Child> children;
  if (service_.settings_.concurrent) {
    for (std::size_t i = 0; i < exchanges_.size(); ++i) {
      if (exchanges_[i].planned)
        children.push_back(asio::co_spawn(executor, alone(i), asio::deferred));
    }
  } else {
    children.push_back(asio::co_spawn(executor, inTurnAlone(), asio::deferred));
  }
  running_ = children.size();
  if (running_ == 0) co_return;
  if (deadline) children.push_back(asio::co_spawn(executor, waitFor(*deadline), asio::deferred));
  co_await asio::experimental::make_parallel_group(std::move(children))
      .async_wait([this](std::exception_ptr, std::size_t which) { return onFinished(which); },
                  asio::use_awaitable);
}

// Whether the children still running are cancelled.
// No child throws (see inTurnAlone), so the exception is never set.
asio::cancellation_type SearchRun::onFinished(std::size_t which) {
  if (which == kDeadlineCanceled) return asio::cancellation_type::none;
  if (which == kDeadlinePassed) {
    stopped_ = timedOut_ = true;
    return asio::cancellation_type::terminal;
  }
  // Only the deadline's timer is left.
  if (--running_ == 0) return asio::cancellation_type::terminal;
  if (!reporting() && firstFailure() != nullptr) {
    stopped_ = true;
    return asio::cancellation_type::terminal;
  }
  return asio::cancellation_type::none;
}

// The first failed exchange when every exchange before it has answered.
const SearchRun::Exchange* SearchRun::firstFailure() const {
  for (const Exchange& x : exchanges_) {
    if (!x.planned) continue;
    if (!x.reply) return nullptr;
    if (!*x.reply) return &x;
  }
  return nullptr;
}

asio::awaitable<Result<contracts::SearchResponse>> SearchRun::run() {
  const auto limit = deadline();
  const auto planned =
      std::ranges::count_if(exchanges_, [](const Exchange& x) { return x.planned; });
  if (limit || (service_.settings_.concurrent && planned > 1)) {
    co_await together(limit);
  } else {
    co_await inTurn();  // nothing to wait for beside it: no group needed
  }
  recordOutcomes();
  co_return answer();
}

void SearchRun::record(const Exchange& x, std::string_view reason, int status,
                       Clock::duration elapsed) {
  if (!service_.outcomes_) return;
  for (const std::string& name : x.names) {
    service_.outcomes_->record(
        {.engine = name,
         .reason = reason,
         .status = status,
         .elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)});
  }
}

void SearchRun::recordOutcomes() {
  const Suspension& suspension = service_.suspension_;
  const bool reporting = this->reporting();
  const auto now = Clock::now();
  for (const Exchange& x : exchanges_) {
    if (!x.planned || x.suspended) continue;
    if (!x.reply) {
      if (!timedOut_) continue;  // cancelled or never asked: the search ended early
      const bool started = x.started != Clock::time_point{};
      record(x, "timeout", 0, started ? now - x.started : Clock::duration::zero());
      if (reporting) suspension.failed(x.slot, false, now);
      continue;
    }
    if (*x.reply) {
      record(x, {}, 0, x.elapsed);
      if (!reporting) continue;
      if (x.engine != nullptr && refusedUs(**x.reply)) {
        suspension.failed(x.slot, true, now);
      } else {
        suspension.succeeded(x.slot);
      }
      continue;
    }
    const Error& error = x.reply->error();
    if (error.fault() == Fault::canceled) continue;  // the client left
    record(x, failureReason(error), error.status(), x.elapsed);
    if (reporting) suspension.failed(x.slot, error.status() == 429, now);
  }
}

Result<contracts::SearchResponse> SearchRun::answer() {
  if (!reporting()) {
    if (const Exchange* failed = firstFailure()) return fail(failed->reply->error());
  }
  std::vector<contracts::SearchResponse> responses;
  responses.reserve(exchanges_.size() + 1);
  std::vector<contracts::UnresponsiveEngine> unresponsive;
  auto name = [&](const Exchange& x, std::string_view reason) {
    for (const std::string& engine : x.names) unresponsive.push_back({engine, std::string(reason)});
  };
  for (Exchange& x : exchanges_) {
    if (x.suspended) {
      name(x, "suspended");
    } else if (!x.planned) {
      continue;
    } else if (!x.reply) {
      if (timedOut_) name(x, "timeout");
    } else if (*x.reply) {
      responses.push_back(std::move(**x.reply));
    } else if (x.reply->error().fault() != Fault::canceled) {
      name(x, failureReason(x.reply->error()));
    }
  }
  if (reporting() && !service_.upstreamClient_) {
    for (const std::string& engine : plan_.upstream)
      unresponsive.push_back({engine, "no_upstream"});
  }
  if (!unresponsive.empty()) {
    contracts::SearchResponse named = contracts::emptyResponse("");
    named.unresponsiveEngines = std::move(unresponsive);
    responses.push_back(std::move(named));
  }

  if (responses.empty()) return contracts::emptyResponse(req_.query);
  contracts::SearchResponse merged = mergeResponses(std::move(responses));
  if (merged.query.empty()) merged.query = req_.query;
  return merged;
}

}  // namespace sondrel::search
