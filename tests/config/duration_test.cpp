#include "config/duration.h"

#include <gtest/gtest.h>

namespace sondrel::config {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(Duration, Grammar) {
  const std::pair<std::string_view, std::optional<nanoseconds>> cases[] = {
      {"0", 0ns},
      {"+0", 0ns},
      {"-0", 0ns},
      {"10s", 10s},
      {"1m30s", 90s},
      {"250ms", 250ms},
      {"1.5h", 90min},
      {"-2us", -2us},
      {"+3ns", 3ns},
      {"5\u00B5s", 5us},
      {"5\u03BCs", 5us},
      {".5s", 500ms},
      {"1.s", 1s},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"0.000000001s", 1ns},
      {"1.0000000000000000000001s", 1s},  // digits past 64-bit precision are dropped
      {"9223372036854775807ns", nanoseconds(INT64_MAX)},
      {"-9223372036854775808ns", nanoseconds(INT64_MIN)},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"10", std::nullopt},
      {"0s0", std::nullopt},
      {"s", std::nullopt},
      {".s", std::nullopt},
      {"1d", std::nullopt},
      {"1 s", std::nullopt},
      {" 1s", std::nullopt},
      {"1S", std::nullopt},
      {"1s-2s", std::nullopt},
      {"--1s", std::nullopt},
      {"9223372036854775808ns", std::nullopt},
      {"2562048h", std::nullopt},
      {"99999999999999999999s", std::nullopt},
      {"9223372036854775807ns1ns", std::nullopt},
      {"9223372036854775808ns9223372036854775808ns", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parseDuration(text), want) << text;
}

}  // namespace
}  // namespace sondrel::config
