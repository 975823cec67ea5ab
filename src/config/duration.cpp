/*
 * Turns a duration text into signed nanoseconds by eating it from the front: the sign first, then
 * one number and unit per turn of the loop, until nothing is left. The helpers that read digits
 * shorten the caller's view, so the next step starts where they stopped. The sum is kept as an
 * unsigned magnitude and gets its sign only at the end. Each multiplication and addition is
 * checked before or right after it, so a text that is too long is refused rather than wrapped.
 */
#include "config/duration.h"

#include <cstdint>
#include <tuple>
#include <utility>

namespace sondrel::config {

namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // magnitude of the most negative value

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The integer part; empty on overflow.
std::optional<std::uint64_t> leadingInt(std::string_view& s) {
  std::uint64_t x = 0;
  std::size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // The first check keeps the multiplication from wrapping, the second catches the last digit:
    // 9223372036854775808 passes and 9223372036854775809 is refused.
    if (x > kLimit / 10) return std::nullopt;
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > kLimit) return std::nullopt;
  }
  s.remove_prefix(i);
  return x;
}

// The fraction's digits as an integer and its scale; digits beyond 64-bit precision are
// consumed and dropped.
std::pair<std::uint64_t, double> leadingFraction(std::string_view& s) {
  std::uint64_t x = 0;
  double scale = 1;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // The loop runs on after an overflow so that the view ends up at the unit, not at a leftover
    // digit.
    if (overflow) continue;
    if (x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    const std::uint64_t y = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    x = y;
    // The scale grows only with digits that were kept, so x / scale remains the fraction: "50"
    // gives 50 and 100.
    scale *= 10;
  }
  s.remove_prefix(i);
  return {x, scale};
}

// Nanoseconds per unit; 0 for an unknown unit.
std::uint64_t unitNanoseconds(std::string_view unit) {
  struct Unit {
    std::string_view name;
    std::uint64_t ns;
  };
  static constexpr Unit kUnits[] = {
      {"ns", 1},          {"us", 1'000},        {"\u00B5s", 1'000},  // micro sign
      {"\u03BCs", 1'000},                                            // Greek small letter mu
      {"ms", 1'000'000},  {"s", 1'000'000'000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000},
  };
  for (const Unit& u : kUnits) {
    if (u.name == unit) return u.ns;
  }
  return 0;
}

}  // namespace

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds{0};
  if (s.empty()) return std::nullopt;

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!isDigit(s[0]) && s[0] != '.') return std::nullopt;
    const std::size_t before = s.size();
    const auto whole = leadingInt(s);
    if (!whole) return std::nullopt;
    const bool sawWhole = s.size() != before;

    std::uint64_t fraction = 0;
    double scale = 1;
    bool sawFraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const std::size_t start = s.size();
      std::tie(fraction, scale) = leadingFraction(s);
      sawFraction = s.size() != start;
    }
    // A number needs digits on at least one side of the dot: ".5s" and "5.s" pass, ".s" does not.
    if (!sawWhole && !sawFraction) return std::nullopt;

    // The unit runs up to the next digit or dot, so "1m30s" gives "m" first. A number with no unit
    // gives an empty name, which is unknown and refused.
    std::size_t unitEnd = 0;
    while (unitEnd < s.size() && s[unitEnd] != '.' && !isDigit(s[unitEnd])) ++unitEnd;
    const std::uint64_t unit = unitNanoseconds(s.substr(0, unitEnd));
    if (unit == 0) return std::nullopt;
    s.remove_prefix(unitEnd);

    if (*whole > kLimit / unit) return std::nullopt;
    std::uint64_t value = *whole * unit;
    if (fraction > 0) {
      // For "1.5h" this adds 5 * (3.6e12 / 10) = 1.8e12 to the 3.6e12 of the whole part. The cast
      // drops what is below a nanosecond, so "0.5ns" is 0.
      value += static_cast<std::uint64_t>(static_cast<double>(fraction) *
                                          (static_cast<double>(unit) / scale));
      if (value > kLimit) return std::nullopt;
    }
    // Compared by subtraction, since total + value could exceed the limit; total never does, so
    // the difference cannot wrap.
    if (value > kLimit - total) return std::nullopt;
    total += value;
  }
  if (negative) {
    // Negated while unsigned: a total of 2^63 has no positive signed counterpart, yet converts to
    // the most negative value.
    return std::chrono::nanoseconds{static_cast<std::int64_t>(0 - total)};
  }
  if (total > kLimit - 1) return std::nullopt;
  return std::chrono::nanoseconds{static_cast<std::int64_t>(total)};
}

}  // namespace sondrel::config
