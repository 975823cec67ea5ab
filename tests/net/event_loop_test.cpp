#include "net/event_loop.h"

#include <gtest/gtest.h>

#include <string_view>

namespace sondrel::net {
namespace {

// The edges of the calendar a Date header meets: the epoch, leap days (2000 has one, 2100 has
// none), the end of a year and the second past 32-bit time.
TEST(FormatHTTPDateTest, WritesTheFixedLengthFormInGMT) {
  const std::pair<std::time_t, std::string_view> cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},          {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782399, "Mon, 28 Feb 2000 23:59:59 GMT"},  {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1704067199, "Sun, 31 Dec 2023 23:59:59 GMT"}, {1704067200, "Mon, 01 Jan 2024 00:00:00 GMT"},
      {2147483648, "Tue, 19 Jan 2038 03:14:08 GMT"}, {4107542399, "Sun, 28 Feb 2100 23:59:59 GMT"},
      {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},
  };
  for (const auto& [t, want] : cases) {
    const HTTPDate date = formatHTTPDate(t);
    EXPECT_EQ(std::string_view(date.data(), date.size()), want) << t;
  }
}

}  // namespace
}  // namespace sondrel::net
