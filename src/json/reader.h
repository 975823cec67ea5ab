// Reading JSON text into a Value.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace sondrel::json {

// How numbers are held after reading.
enum class NumberMode {
  keepText,  // NumberText with the exact source text (raw result objects)
  float64,   // double; a number beyond the double range is an error
};

// The deepest nesting accepted.
inline constexpr std::size_t kMaxDepth = 10000;

struct ReadPrefix {
  Value value;
  std::size_t consumed = 0;  // bytes of input up to the end of the value
};

// Reads the first JSON value of `input`; whatever follows it is left unread.
Result<ReadPrefix> readPrefix(std::string_view input, NumberMode mode);

// Reads `input` as exactly one JSON value (white space around it allowed).
Result<Value> read(std::string_view input, NumberMode mode);

}  // namespace sondrel::json
