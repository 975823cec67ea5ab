// What became of each engine a search asked: the one seam that the failure log, metrics and
// the like attach to.
#pragma once

#include <chrono>
#include <string_view>

#include "base/result.h"

namespace sondrel::search {

struct EngineOutcome {
  std::string_view engine;  // a local engine's planned name, or one upstream engine name
  std::string_view reason;  // empty: the engine answered; else one of failureReason's
  int status = 0;           // the HTTP status of a failure that had one, else 0
  std::chrono::nanoseconds elapsed{};
};

// Told of every engine a search asked, once per engine and search, when the search ends: an
// upstream exchange is one outcome per upstream engine name it carried, and an engine that the
// deadline cut off is a "timeout". Engines not asked (suspended, or no upstream to ask) and
// exchanges cancelled because the search ended early (the client left, or "fail" mode stopped
// at an error) have no outcome.
// It runs on the request path, on every event loop at once, on the loop's own thread: an
// implementation is cheap, takes no locks and keeps what it changes in atomics or per thread.
// The views are valid during the call only.
class OutcomeSink {
 public:
  virtual ~OutcomeSink() = default;
  virtual void record(const EngineOutcome& outcome) const = 0;
};

// The reason an engine is named unresponsive for a failed exchange: "timeout",
// "network_error", "too_many_requests" (429), "access_denied" (401, 403), "http_error" (any
// other status) or "invalid_reply" (a reply that could not be read as the engine expects).
std::string_view failureReason(const Error& error);

}  // namespace sondrel::search
