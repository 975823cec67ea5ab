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

// Reads the first JSON value of `input`; whatever follows it is left unread. Tries simdjson
// first and reads with boost::json's parser whatever simdjson declines. `allocated`, the bytes
// readable from input.data() (a string's capacity), lets simdjson read the text in place
// when it leaves 64 bytes of room past the end; otherwise it reads a copy.
Result<ReadPrefix> readPrefix(std::string_view input, NumberMode mode, std::size_t allocated = 0);

// The same with boost::json's parser alone: the reference that the fast path must match.
Result<ReadPrefix> readPrefixByEvents(std::string_view input, NumberMode mode);

// Reads `input` as exactly one JSON value (white space around it allowed), on the same two
// paths.
Result<Value> read(std::string_view input, NumberMode mode);

}  // namespace sondrel::json
