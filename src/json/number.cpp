#include "json/number.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

namespace sondrel::json {

std::optional<double> parseDouble(std::string_view text) {
  // from_chars would also take "inf" and "nan".
  const std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
  if (first >= text.size() || text[first] < '0' || text[first] > '9') return std::nullopt;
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

std::optional<std::int64_t> parseInt64(std::string_view text) {
  const char* end = text.data() + text.size();
  std::int64_t i = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), end, i);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return i;
}

}  // namespace sondrel::json
