// What the server does with each engine a search asked: a log line for every failure, and the
// per-engine metrics, when they are on.
#pragma once

#include <memory>
#include <vector>

#include "app/log.h"
#include "app/metrics.h"
#include "search/engine_outcome.h"

namespace sondrel::app {

inline constexpr std::string_view kEngineFailed = "engine failed";

// The fields of a failure's log line: the engine, the reason, the status when there was one and
// the time it took. Never the query, the engine's URL or its reply, which may carry what the
// client searched for or a secret. They view `outcome`.
std::vector<LogField> failureFields(const search::EngineOutcome& outcome);

class EngineOutcomes : public search::OutcomeSink {
 public:
  // `metrics` may be null: no metrics.
  explicit EngineOutcomes(std::shared_ptr<Metrics> metrics) : metrics_(std::move(metrics)) {}

  void record(const search::EngineOutcome& outcome) const override;

 private:
  std::shared_ptr<Metrics> metrics_;
};

}  // namespace sondrel::app
