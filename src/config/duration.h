// Duration texts such as "10s", "1m30s", "250ms", "1.5h" or "-2us".
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace sondrel::config {

// An optional sign, then one or more decimal numbers, each with an optional fraction and a
// unit (ns, us, µs, ms, s, m, h); a lone "0" is zero. Empty when the text cannot be read or
// the duration does not fit in 64-bit nanoseconds.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view s);

}  // namespace sondrel::config
