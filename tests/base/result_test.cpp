#include "base/result.h"

#include <gtest/gtest.h>

namespace sondrel {
namespace {

TEST(ErrorTest, WrapAppendsCauseAfterColon) {
  EXPECT_EQ(Error("unexpected end").wrap("decode upstream JSON").message(),
            "decode upstream JSON: unexpected end");
}

// Result compares as the std::expected it is, with values, failures and other Results.
TEST(ResultTest, ComparesAsExpectedDoes) {
  const Result<int> three = 3;
  const Result<int> failed = fail("no");
  EXPECT_TRUE(three == 3 && 3 == three && three != 4);
  EXPECT_TRUE(three == Result<int>(3) && three != failed);
  EXPECT_TRUE(failed == fail("no") && failed != fail("other") && three != fail("no"));
  EXPECT_TRUE(Result<void>() == Result<void>() && Result<void>() != fail("no"));
}

}  // namespace
}  // namespace sondrel
