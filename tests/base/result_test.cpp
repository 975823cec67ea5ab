#include "base/result.h"

#include <gtest/gtest.h>

namespace sondrel {
namespace {

TEST(ErrorTest, WrapAppendsCauseAfterColon) {
  EXPECT_EQ(Error("unexpected end").wrap("decode upstream JSON").message(),
            "decode upstream JSON: unexpected end");
}

}  // namespace
}  // namespace sondrel
