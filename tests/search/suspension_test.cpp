#include "search/suspension.h"

#include <gtest/gtest.h>

namespace sondrel::search {
namespace {

using namespace std::chrono_literals;
using Clock = Suspension::Clock;

const Clock::time_point kStart = Clock::time_point{} + 1000h;

TEST(SuspensionTest, PausesAfterFailuresInARowAndDoublesUpToAnHour) {
  const Suspension s(2, 3, 60s);
  s.failed(0, false, kStart);
  s.failed(0, false, kStart);
  EXPECT_FALSE(s.suspended(0, kStart));
  s.failed(0, false, kStart);  // the third in a row
  EXPECT_TRUE(s.suspended(0, kStart + 59s));
  EXPECT_FALSE(s.suspended(0, kStart + 60s));
  EXPECT_FALSE(s.suspended(1, kStart)) << "slots are apart";

  // Each failure after a pause pauses it again, twice as long, up to an hour.
  Clock::time_point now = kStart + 60s;
  for (auto pause : {120s, 240s, 480s, 960s, 1920s, 3600s, 3600s}) {
    s.failed(0, false, now);
    EXPECT_TRUE(s.suspended(0, now + pause - 1s)) << pause.count();
    EXPECT_FALSE(s.suspended(0, now + pause)) << pause.count();
    now += pause;
  }

  // A success ends the doubling: the count starts again, and so does the pause.
  s.succeeded(0);
  s.failed(0, false, now);
  EXPECT_FALSE(s.suspended(0, now));
  s.failed(0, false, now);
  s.failed(0, false, now);
  EXPECT_TRUE(s.suspended(0, now + 59s));
  EXPECT_FALSE(s.suspended(0, now + 60s));
}

TEST(SuspensionTest, FailuresDuringAPauseDoNotLengthenIt) {
  // Exchanges under way when the pause began fail one after another.
  const Suspension s(1, 1, 60s);
  s.failed(0, false, kStart);
  s.failed(0, false, kStart + 1s);
  s.failed(0, false, kStart + 2s);
  EXPECT_FALSE(s.suspended(0, kStart + 60s));
  s.failed(0, false, kStart + 60s);
  EXPECT_TRUE(s.suspended(0, kStart + 179s)) << "the next pause is the first doubled";
}

TEST(SuspensionTest, ARefusalPausesAtOnceAndZeroPausesNothing) {
  const Suspension s(1, 3, 60s);
  s.failed(0, true, kStart);
  EXPECT_TRUE(s.suspended(0, kStart + 59s));
  s.succeeded(0);
  EXPECT_FALSE(s.suspended(0, kStart + 1s)) << "a success ends the pause";

  const Suspension never(1, 0, 60s);
  for (int i = 0; i < 10; ++i) never.failed(0, true, kStart);
  EXPECT_FALSE(never.suspended(0, kStart));
}

}  // namespace
}  // namespace sondrel::search
