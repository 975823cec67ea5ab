#include "text/dates.h"

#include <gtest/gtest.h>

namespace sondrel::text {
namespace {

TEST(Dates, FormatPubdate) {
  struct Case {
    CivilTime t;
    std::string_view want;
  };
  const Case cases[] = {
      {{2006, 1, 2, 15, 4, 5, -7 * 3600}, "2006-01-02 15:04:05-0700"},
      {{2024, 12, 31, 0, 0, 0, 0}, "2024-12-31 00:00:00+0000"},
      {{987, 3, 9, 23, 59, 59, 5 * 3600 + 45 * 60}, "0987-03-09 23:59:59+0545"},
      {{2020, 6, 1, 1, 2, 3, -(9 * 3600 + 30 * 60 + 17)}, "2020-06-01 01:02:03-0930"},
      {{12345, 1, 1, 0, 0, 0, 0}, "12345-01-01 00:00:00+0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatPubdate(c.t), c.want);
}

}  // namespace
}  // namespace sondrel::text
