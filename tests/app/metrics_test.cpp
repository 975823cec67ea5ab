// The metrics registry: counts recorded on many threads at once add up at the scrape, names met
// at run time get series of their own up to a bound, and the scrape is what promtool accepts.
#include "app/metrics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/promtool.h"

namespace sondrel::app {
namespace {

using namespace std::chrono_literals;

// The value of the sample `series` (name and labels as written), or nothing.
std::optional<std::string> sample(std::string_view scrape, std::string_view series) {
  std::string line(1, '\n');
  line.append(series).append(" ");
  const std::size_t at = scrape.find(line);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t begin = at + line.size();
  return std::string(scrape.substr(begin, scrape.find('\n', begin) - begin));
}

// The scrape after a line feed, so that every sample line starts after one.
std::string scrapeOf(const Metrics& metrics) {
  std::string scrape = metrics.scrape();
  scrape.insert(0, 1, '\n');
  return scrape;
}

TEST(MetricsTest, CountsFromEveryThreadAddUp) {
  Metrics metrics({"/healthz", "/search"}, {"wikipedia", "arxiv"});
  constexpr int kThreads = 12;  // more than the shards: some threads share one
  constexpr int kEach = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&metrics] {
      for (int i = 0; i < kEach; ++i) {
        metrics.searchStarted();
        metrics.searchFinished(20ms, true);
        metrics.recordReply("/search", 200);
        metrics.recordReply("/nowhere", 404);
        metrics.recordEngine("wikipedia", "", 3ms);
        metrics.recordEngine("google", "timeout", 2s);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  metrics.searchStarted();  // one still in flight

  const std::string scrape = scrapeOf(metrics);
  const std::string total = std::to_string(kThreads * kEach);
  EXPECT_EQ(sample(scrape, R"(sondreld_http_requests_total{endpoint="/search",status="200"})"),
            total);
  EXPECT_EQ(sample(scrape, R"(sondreld_http_requests_total{endpoint="other",status="404"})"),
            total);
  EXPECT_FALSE(sample(scrape, R"(sondreld_http_requests_total{endpoint="/healthz",status="200"})"));
  EXPECT_EQ(sample(scrape, "sondreld_searches_in_flight"), "1");
  EXPECT_EQ(sample(scrape, R"(sondreld_search_duration_seconds_bucket{le="0.01"})"), "0");
  EXPECT_EQ(sample(scrape, R"(sondreld_search_duration_seconds_bucket{le="0.025"})"), total);
  EXPECT_EQ(sample(scrape, R"(sondreld_search_duration_seconds_bucket{le="+Inf"})"), total);
  EXPECT_EQ(sample(scrape, "sondreld_search_duration_seconds_count"), total);
  EXPECT_EQ(sample(scrape, "sondreld_search_duration_seconds_sum"), "240");
  EXPECT_EQ(sample(scrape, R"(sondreld_engine_requests_total{engine="wikipedia"})"), total);
  EXPECT_EQ(sample(scrape, R"(sondreld_engine_requests_total{engine="google"})"), total);
  // Listed from the start, before it is asked.
  EXPECT_EQ(sample(scrape, R"(sondreld_engine_requests_total{engine="arxiv"})"), "0");
  EXPECT_EQ(sample(scrape, R"(sondreld_engine_failures_total{engine="google",reason="timeout"})"),
            total);
  EXPECT_FALSE(
      sample(scrape, R"(sondreld_engine_failures_total{engine="wikipedia",reason="timeout"})"));
  EXPECT_EQ(sample(scrape, R"(sondreld_engine_duration_seconds_bucket{engine="google",le="1"})"),
            "0");
  EXPECT_EQ(sample(scrape, R"(sondreld_engine_duration_seconds_bucket{engine="google",le="2.5"})"),
            total);
  EXPECT_TRUE(sample(scrape, "process_resident_memory_bytes"));
  EXPECT_TRUE(sample(scrape, "process_open_fds"));
}

// A request may name any engine: past the table's room, and for names no label should carry,
// the counts go to "other", so a scrape stays bounded and valid.
TEST(MetricsTest, EngineNamesBeyondTheTableOrUnfitForALabelAreCountedAsOther) {
  Metrics metrics({"/search"}, {});
  for (std::size_t i = 0; i < Metrics::kEngineSlots + 6; ++i) {
    std::string name = "engine";
    name.append(std::to_string(i));
    metrics.recordEngine(name, "", 1ms);
  }
  metrics.recordEngine("other", "", 1ms);
  metrics.recordEngine("bad\xff", "", 1ms);
  metrics.recordEngine(std::string(200, 'x'), "", 1ms);
  const std::string scrape = scrapeOf(metrics);
  EXPECT_EQ(sample(scrape, R"(sondreld_engine_requests_total{engine="other"})"), "9");
  EXPECT_EQ(sample(scrape, R"(sondreld_engine_requests_total{engine="engine0"})"), "1");
}

TEST(MetricsTest, LabelValuesAreEscapedAndPromtoolAcceptsTheScrape) {
  Metrics metrics({"/healthz", "/search"}, {"wikipedia"});
  metrics.recordReply("/search", 500);
  metrics.recordEngine(R"(we"ird\name)", "http_status", 40ms);
  metrics.searchStarted();
  metrics.searchFinished(1ms, false);  // the client went away: no duration
  const std::string scrape = metrics.scrape();
  EXPECT_NE(scrape.find(R"(engine="we\"ird\\name")"), std::string::npos) << scrape;
  EXPECT_EQ(sample(scrapeOf(metrics), "sondreld_search_duration_seconds_count"), "0");
  const auto verdict = testing::promtoolCheckMetrics(scrape);
  if (!verdict) GTEST_SKIP() << "promtool is not installed (scripts/install-deps installs it)";
  EXPECT_EQ(*verdict, 0) << scrape;
}

}  // namespace
}  // namespace sondrel::app
