/*
 * Passes each outcome to the metrics, if there are any, and logs those that carry a reason.
 */
#include "app/engine_outcomes.h"

namespace sondrel::app {

std::vector<LogField> failureFields(const search::EngineOutcome& outcome) {
  std::vector<LogField> fields{{"engine", outcome.engine}, {"reason", outcome.reason}};
  if (outcome.status != 0) fields.push_back({"status", std::int64_t{outcome.status}});
  fields.push_back({"elapsed", secondsOf(outcome.elapsed)});
  return fields;
}

void EngineOutcomes::record(const search::EngineOutcome& outcome) const {
  // Comes before the test of the reason, so successes are counted too, with an empty reason.
  if (metrics_) metrics_->recordEngine(outcome.engine, outcome.reason, outcome.elapsed);
  if (!outcome.reason.empty()) logEvent(kEngineFailed, failureFields(outcome));
}

}  // namespace sondrel::app
