/*
 * Writes one line of text for each outcome with a reason and passes over those without one.
 */
#include "app/failure_log.h"

#include <chrono>

#include "app/log.h"
#include "text/quote.h"

namespace sondrel::app {

std::string failureLine(const search::EngineOutcome& outcome) {
  std::string line = "engine " + text::quote(outcome.engine) + " failed: reason=";
  line.append(outcome.reason);
  if (outcome.status != 0) line.append(" status=").append(std::to_string(outcome.status));
  // The cast drops the fraction: 1.9 ms is written as 1ms, and anything shorter than a millisecond
  // as 0ms.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(outcome.elapsed);
  line.append(" elapsed=").append(std::to_string(ms.count())).append("ms");
  return line;
}

void FailureLog::record(const search::EngineOutcome& outcome) const {
  if (!outcome.reason.empty()) logLine(failureLine(outcome));
}

}  // namespace sondrel::app
