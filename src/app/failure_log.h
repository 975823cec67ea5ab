// The log line of an engine that failed in a search: the engine, the reason, the status when
// there was one and the time it took. Never the query, the engine's URL or its reply, which
// may carry what the client searched for or a secret.
#pragma once

#include <string>

#include "search/engine_outcome.h"

namespace sondrel::app {

// "engine \"braveapi\" failed: reason=too_many_requests status=429 elapsed=12ms"; the name is
// quoted, since upstream engine names come from the client.
std::string failureLine(const search::EngineOutcome& outcome);

// Logs every outcome with a reason; the successes pass without a trace.
class FailureLog : public search::OutcomeSink {
 public:
  void record(const search::EngineOutcome& outcome) const override;
};

}  // namespace sondrel::app
