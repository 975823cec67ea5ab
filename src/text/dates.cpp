#include "text/dates.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace sondrel::text {

namespace {

// Reads exactly `width` digits at `pos` as a number no greater than `max`.
bool readDigits(std::string_view s, std::size_t& pos, std::size_t width, int max, int& out) {
  if (s.size() - pos < width) return false;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > max) return false;
  pos += width;
  out = value;
  return true;
}

bool readChar(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

bool isLeapYear(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int daysInMonth(std::int64_t year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// "YYYY-MM-DD" at `pos`, a day that exists.
bool readDate(std::string_view s, std::size_t& pos, CivilTime& t) {
  int year = 0;
  if (!readDigits(s, pos, 4, 9999, year) || !readChar(s, pos, '-') ||
      !readDigits(s, pos, 2, 12, t.month) || !readChar(s, pos, '-') ||
      !readDigits(s, pos, 2, 31, t.day)) {
    return false;
  }
  t.year = year;
  return t.month >= 1 && t.day >= 1 && t.day <= daysInMonth(t.year, t.month);
}

// "Z" or "+hh:mm" / "-hh:mm" at `pos`.
bool readOffset(std::string_view s, std::size_t& pos, CivilTime& t) {
  if (readChar(s, pos, 'Z')) return true;
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return false;
  int sign = s[pos++] == '-' ? -1 : 1;
  int hours = 0;
  int minutes = 0;
  if (!readDigits(s, pos, 2, 23, hours) || !readChar(s, pos, ':') ||
      !readDigits(s, pos, 2, 59, minutes)) {
    return false;
  }
  t.offsetSeconds = sign * (hours * 3600 + minutes * 60);
  return true;
}

// "YYYY-MM-DDThh:mm:ss" and an optional fraction (dropped) at `pos`.
bool readDateTime(std::string_view s, std::size_t& pos, CivilTime& t) {
  if (!readDate(s, pos, t) || !readChar(s, pos, 'T') || !readDigits(s, pos, 2, 23, t.hour) ||
      !readChar(s, pos, ':') || !readDigits(s, pos, 2, 59, t.minute) || !readChar(s, pos, ':') ||
      !readDigits(s, pos, 2, 59, t.second)) {
    return false;
  }
  if (readChar(s, pos, '.')) {
    std::size_t digits = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == digits) return false;
  }
  return true;
}

}  // namespace

std::optional<CivilTime> parseRFC3339(std::string_view s) {
  std::size_t pos = 0;
  CivilTime t;
  if (!readDateTime(s, pos, t) || !readOffset(s, pos, t) || pos != s.size()) return std::nullopt;
  return t;
}

std::optional<CivilTime> parseISODateTime(std::string_view s) {
  std::size_t pos = 0;
  CivilTime t;
  if (!readDateTime(s, pos, t)) return std::nullopt;
  // No zone at all is UTC; a zone must be a whole one, with nothing after it.
  if (pos != s.size() && (!readOffset(s, pos, t) || pos != s.size())) return std::nullopt;
  return t;
}

std::optional<CivilTime> parseDate(std::string_view s) {
  std::size_t pos = 0;
  CivilTime t;
  if (!readDate(s, pos, t) || pos != s.size()) return std::nullopt;
  return t;
}

std::string formatPubdate(const CivilTime& t) {
  // The offset is written in whole minutes; leftover seconds are dropped.
  const int zone = t.offsetSeconds / 60;
  const int absZone = std::abs(zone);
  char buf[64];
  const char* yearSign = t.year < 0 ? "-" : "";
  // Unsigned negation, so that the most negative year does not overflow.
  const auto year = static_cast<unsigned long long>(t.year);
  const unsigned long long absYear = t.year < 0 ? 0 - year : year;
  const int n = std::snprintf(buf, sizeof buf, "%s%04llu-%02d-%02d %02d:%02d:%02d%c%02d%02d",
                              yearSign, absYear, t.month, t.day, t.hour, t.minute, t.second,
                              zone < 0 ? '-' : '+', absZone / 60, absZone % 60);
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace sondrel::text
