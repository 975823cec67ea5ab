// Reading the text of a JSON number as a 64-bit float or integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sondrel::json {

// The nearest 64-bit float; text beyond the float range gives infinity of its sign.
// Empty when `text` is not a decimal number.
std::optional<double> parseDouble(std::string_view text);

// The value of an optional minus sign followed by decimal digits, when it fits 64 bits.
std::optional<std::int64_t> parseInt64(std::string_view text);

}  // namespace sondrel::json
