#include "app/failure_log.h"

#include <gtest/gtest.h>

namespace sondrel::app {
namespace {

using namespace std::chrono_literals;

TEST(FailureLogTest, TheLineNamesTheEngineReasonStatusAndTime) {
  const std::pair<search::EngineOutcome, std::string> cases[] = {
      {{.engine = "braveapi", .reason = "too_many_requests", .status = 429, .elapsed = 12500us},
       R"(engine "braveapi" failed: reason=too_many_requests status=429 elapsed=12ms)"},
      {{.engine = "arxiv", .reason = "timeout", .elapsed = 10s},
       R"(engine "arxiv" failed: reason=timeout elapsed=10000ms)"},
      // Upstream engine names come from the client: a line break stays inside the quotes.
      {{.engine = "x\nforged line", .reason = "network_error"},
       R"(engine "x\nforged line" failed: reason=network_error elapsed=0ms)"},
  };
  for (const auto& [outcome, want] : cases) EXPECT_EQ(failureLine(outcome), want);
}

}  // namespace
}  // namespace sondrel::app
