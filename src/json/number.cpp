#include "json/number.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace sondrel::json {

namespace {

// The powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t kMaxExactMantissa = std::uint64_t{1} << 53;

// Digits with at most one point among them and no exponent ("29.25", "-3"), whose digits
// form an integer that a double holds exactly and whose fraction has at most 22 digits:
// dividing the two exact values rounds once, to the nearest double, as the full parse does.
// Empty for any other text.
std::optional<double> parseShortDecimal(std::string_view digits, bool negative) {
  std::uint64_t mantissa = 0;
  std::size_t point = digits.size();
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    if (c == '.' && point == digits.size() && i + 1 < digits.size()) {
      point = i;
      continue;
    }
    if (c < '0' || c > '9' || mantissa >= kMaxExactMantissa / 10) return std::nullopt;
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
  }
  const std::size_t fraction = point == digits.size() ? 0 : digits.size() - point - 1;
  if (fraction >= std::size(kExactPowersOfTen)) return std::nullopt;
  const double d = static_cast<double>(mantissa) / kExactPowersOfTen[fraction];
  return negative ? -d : d;
}

}  // namespace

std::optional<double> parseDouble(std::string_view text) {
  // from_chars would also take "inf" and "nan".
  const std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
  if (first >= text.size() || text[first] < '0' || text[first] > '9') return std::nullopt;
  if (const auto d = parseShortDecimal(text.substr(first), first == 1)) return d;
  const char* end = text.data() + text.size();
  double d = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), end, d);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc()) return d;
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // from_chars reports overflow and underflow alike and leaves `d` unset; strtod (C locale)
  // tells them apart and rounds the underflow to the nearest subnormal or zero.
  const std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

char* formatPositional(double d, char* out) {
  // The shortest digits come from the exponent form ("-1.25e+02"). Positional forms print the
  // exact binary value instead, whose digits past the 17th are noise ("12345678901234567168").
  char buffer[32];
  const std::string_view sci(
      buffer, std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific).ptr);
  const std::size_t e = sci.find('e');
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  char digits[17];
  std::size_t count = 0;
  for (char c : sci.substr(0, e)) {
    if (c == '-') {
      *out++ = c;
    } else if (c != '.') {
      digits[count++] = c;
    }
  }
  const auto put = [&out](const char* from, std::size_t n) {
    std::memcpy(out, from, n);
    out += n;
  };
  const auto zeros = [&out](std::size_t n) { out = std::fill_n(out, n, '0'); };
  if (exponent < 0) {
    put("0.", 2);
    zeros(static_cast<std::size_t>(-exponent - 1));
    put(digits, count);
  } else if (static_cast<std::size_t>(exponent) + 1 >= count) {
    put(digits, count);
    zeros(static_cast<std::size_t>(exponent) + 1 - count);
  } else {
    const auto point = static_cast<std::size_t>(exponent) + 1;
    put(digits, point);
    put(".", 1);
    put(digits + point, count - point);
  }
  return out;
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
  const char* end = text.data() + text.size();
  std::int64_t i = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), end, i);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return i;
}

}  // namespace sondrel::json
