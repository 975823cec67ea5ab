// Reading the text of a JSON number as a 64-bit float or integer, and the shortest text of a
// float.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sondrel::json {

// The nearest 64-bit float; text beyond the float range gives infinity of its sign.
// Empty when `text` is not a decimal number.
std::optional<double> parseDouble(std::string_view text);

// The value of an optional minus sign followed by decimal digits, when it fits 64 bits.
std::optional<std::int64_t> parseInt64(std::string_view text);

// Room for any text of formatPositional: a sign, "0.", the zeros before the first digit of the
// smallest float and 17 digits.
inline constexpr std::size_t kMaxPositionalSize = 1 + 2 + 323 + 17;

// Writes the shortest decimal digits that read back to the finite `d`, laid out without an
// exponent and with zeros after the digits where the value needs them ("-1.25", "0.0000001",
// "12345678901234567000"), to `out`; returns the end of what it wrote.
char* formatPositional(double d, char* out);

}  // namespace sondrel::json
