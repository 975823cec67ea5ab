/*
 * Follows a search::EngineOutcome to its two destinations: the fields of a log line and the
 * counters of the metrics registry. The first test passes failureFields through formatLogLine and
 * compares the end of the line; the second records outcomes through EngineOutcomes and reads the
 * counts back from a scrape.
 */
#include "app/engine_outcomes.h"

#include <gtest/gtest.h>

namespace sondrel::app {
namespace {

using namespace std::chrono_literals;

TEST(EngineOutcomesTest, TheFailureLineNamesTheEngineReasonStatusAndTime) {
  // A status that isn't set leaves its field out of the line. Elapsed time is in seconds with six
  // decimals, so 12500us reads 0.012500.
  const std::pair<search::EngineOutcome, std::string> cases[] = {
      {{.engine = "braveapi", .reason = "too_many_requests", .status = 429, .elapsed = 12500us},
       "engine failed engine=braveapi reason=too_many_requests status=429 elapsed=0.012500"},
      {{.engine = "arxiv", .reason = "timeout", .elapsed = 10s},
       "engine failed engine=arxiv reason=timeout elapsed=10.000000"},
      // Upstream engine names come from the client: a line break stays inside the quotes.
      {{.engine = "x\nforged line", .reason = "network_error"},
       R"(engine failed engine="x\nforged line" reason=network_error elapsed=0.000000)"},
  };
  for (const auto& [outcome, want] : cases) {
    const std::string line =
        formatLogLine(config::LogFormat::text, 0, 0, kEngineFailed, failureFields(outcome));
    // The line begins with its time, so only its end is compared, with or without a closing line
    // feed.
    EXPECT_TRUE(line.ends_with(want + "\n") || line.ends_with(want)) << line;
  }
}

// Successes and failures alike count in the metrics.
TEST(EngineOutcomesTest, EveryOutcomeReachesTheMetrics) {
  // Shared with the EngineOutcomes below, so the test can scrape the same registry that the
  // outcomes are recorded in.
  auto metrics = std::make_shared<Metrics>(std::vector<std::string>{"/search"},
                                           std::vector<std::string>{"arxiv"});
  const EngineOutcomes outcomes(metrics);
  // An empty reason marks a success: the two records give 2 requests but only 1 failure.
  outcomes.record({.engine = "arxiv", .reason = "", .elapsed = 1ms});
  outcomes.record({.engine = "arxiv", .reason = "timeout", .elapsed = 2ms});
  const std::string scrape = metrics->scrape();
  EXPECT_NE(scrape.find(R"(sondreld_engine_requests_total{engine="arxiv"} 2)"), std::string::npos)
      << scrape;
  EXPECT_NE(scrape.find(R"(sondreld_engine_failures_total{engine="arxiv",reason="timeout"} 1)"),
            std::string::npos)
      << scrape;
}

}  // namespace
}  // namespace sondrel::app
