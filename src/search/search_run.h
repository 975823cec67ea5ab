// One search as the service runs it: its exchanges (each local engine, the upstream, and
// qwant's fallback to the upstream), asked in turn or at once, within the deadline, and what
// they came back with turned into one response.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "contracts/search_request.h"
#include "contracts/search_response.h"
#include "engines/planner.h"
#include "search/service.h"

namespace sondrel::search {

class SearchRun {
 public:
  // Both outlive the run.
  SearchRun(const Service& service, const contracts::SearchRequest& req);

  boost::asio::awaitable<Result<contracts::SearchResponse>> run();

 private:
  using Clock = Suspension::Clock;

  struct Exchange {
    const engines::Engine* engine = nullptr;  // null: the upstream
    std::size_t slot = 0;                     // in the service's suspension table
    std::vector<std::string> names{};         // the planned local name, or the upstream names
    bool planned = false;
    bool suspended = false;
    Clock::time_point started{};
    Clock::duration elapsed{};
    std::optional<Result<contracts::SearchResponse>> reply{};  // empty: no answer taken
  };

  bool reporting() const { return service_.settings_.reportFailures; }
  std::optional<Clock::duration> deadline() const;

  const std::vector<std::string>* categories(const Exchange& x) const;
  boost::asio::awaitable<void> ask(Exchange& x);
  boost::asio::awaitable<void> askWithFallback(Exchange& x);
  Exchange* fallbackTarget();
  boost::asio::awaitable<void> inTurn();
  boost::asio::awaitable<std::size_t> inTurnAlone();
  boost::asio::awaitable<std::size_t> alone(std::size_t index);
  boost::asio::awaitable<std::size_t> waitFor(Clock::duration deadline);
  boost::asio::awaitable<void> together(std::optional<Clock::duration> deadline);
  boost::asio::cancellation_type onFinished(std::size_t which);

  const Exchange* firstFailure() const;
  void recordOutcomes();
  void record(const Exchange& x, std::string_view reason, int status, Clock::duration elapsed);
  Result<contracts::SearchResponse> answer();

  const Service& service_;
  const contracts::SearchRequest& req_;
  engines::EnginePlan plan_;
  // The local engines in planned order, then the upstream and qwant's own upstream exchange
  // (when there is an upstream): the order of the merge. Never resized once built.
  std::vector<Exchange> exchanges_;
  std::size_t upstream_ = 0;  // index of the upstream exchange, when there is an upstream
  bool stopped_ = false;      // answers taken from now on are dropped
  bool timedOut_ = false;
  std::size_t running_ = 0;  // children of `together` not yet finished
};

}  // namespace sondrel::search
