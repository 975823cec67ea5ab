#include "text/dates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

// The text as a pubdate, or absent.
template <class Parse>
std::optional<std::string> formatted(Parse parse, std::string_view s) {
  std::optional<CivilTime> t = parse(s);
  return t ? std::optional(formatPubdate(*t)) : std::nullopt;
}

TEST(Dates, ParseRFC3339KeepsTheMomentInItsOwnOffset) {
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"2024-01-15T18:59:59Z", "2024-01-15 18:59:59+0000"},
      {"2024-01-15T18:59:59.5+05:30", "2024-01-15 18:59:59+0530"},
      {"2024-02-29T00:00:00.123456789-08:00", "2024-02-29 00:00:00-0800"},
      {"2024-01-15T18:59:59-00:00", "2024-01-15 18:59:59+0000"},
      {"0000-01-01T00:00:00Z", "0000-01-01 00:00:00+0000"},
      {"", std::nullopt},
      {" 2024-01-15T18:59:59Z", std::nullopt},
      {"2024-01-15", std::nullopt},
      {"2024-01-15 18:59:59Z", std::nullopt},
      {"2024-01-15t18:59:59Z", std::nullopt},
      {"2024-01-15T18:59:59", std::nullopt},
      {"2024-01-15T18:59Z", std::nullopt},
      {"2024-01-15T18:59:59.Z", std::nullopt},
      {"2024-01-15T18:59:59+0530", std::nullopt},
      {"2024-01-15T18:59:59Z junk", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-00-10T00:00:00Z", std::nullopt},
      {"2024-01-15T24:00:00Z", std::nullopt},
      {"2024-01-15T23:59:60Z", std::nullopt},
      {"2024-01-15T18:59:59+24:00", std::nullopt},
      {"24-01-15T18:59:59Z", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(formatted(parseRFC3339, in), want) << in;
}

TEST(Dates, ParseISODateTimeReadsAMissingZoneAsUTC) {
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"2024-05-01T12:30:00", "2024-05-01 12:30:00+0000"},
      {"2024-05-01T12:30:00.125", "2024-05-01 12:30:00+0000"},
      {"2024-05-01T12:30:00Z", "2024-05-01 12:30:00+0000"},
      {"2024-05-01T12:30:00.5-04:00", "2024-05-01 12:30:00-0400"},
      {"2024-05-01", std::nullopt},
      {"2024-05-01T12:30", std::nullopt},
      {"2024-05-01T12:30:00.", std::nullopt},
      {"2024-05-01T12:30:00+", std::nullopt},
      {"2024-05-01T12:30:00+0200", std::nullopt},
      {"2024-05-01T12:30:00 ", std::nullopt},
      {"2024-02-30T12:30:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(formatted(parseISODateTime, in), want) << in;
}

TEST(Dates, ParseDateReadsADayAloneAsUTCMidnight) {
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"2024-03-05", "2024-03-05 00:00:00+0000"},
      {"2024-02-29", "2024-02-29 00:00:00+0000"},
      {"2023-02-29", std::nullopt},
      {"2024-3-05", std::nullopt},
      {"2024-03-05Z", std::nullopt},
      {"2024-03-05T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(formatted(parseDate, in), want) << in;
}

}  // namespace
}  // namespace sondrel::text
