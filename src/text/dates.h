// Date texts handed to a result's Pubdate: "2006-01-02 15:04:05-0700".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sondrel::text {

struct CivilTime {
  std::int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int offsetSeconds = 0;  // zone offset east of UTC
};

std::string formatPubdate(const CivilTime& t);

// An RFC 3339 date-time: date, "T", time with seconds, an optional fraction (dropped), then
// "Z" or a signed offset with a colon. Nothing else may follow; absent when it does not read.
std::optional<CivilTime> parseRFC3339(std::string_view s);

// An RFC 3339 date-time, or the same without its zone, which then reads as UTC; absent when
// it does not read.
std::optional<CivilTime> parseISODateTime(std::string_view s);

// A date alone, "2024-03-05", as that day's midnight in UTC; absent when it does not read.
std::optional<CivilTime> parseDate(std::string_view s);

}  // namespace sondrel::text
