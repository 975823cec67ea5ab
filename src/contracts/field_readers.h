// Lenient readers of one member of a result object. Each takes the member's value, or
// nullptr when the key is missing (which counts as null); a value of another kind gives the
// empty value or "not found" (an empty optional), never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"

namespace sondrel::contracts {

// The text when `v` is a string, else "": borrowed from `v`, which must outlive it.
json::Text stringOrEmpty(const json::Value* v);

// The text when `v` is a string (even ""), else not found; borrowed as above.
std::optional<json::Text> stringOrNullable(const json::Value* v);

// Numbers as 64-bit floats: number text rounded to nearest (beyond the range: infinity of
// its sign), integers converted; anything else, and text that does not parse, gives 0.
double floatOrZero(const json::Value* v);

// The list when `v` is an array of strings only (an empty array counts), else not found.
std::optional<std::vector<std::string>> sliceOfStrings(const json::Value* v);

// The list when `v` is an array whose elements all convert: number text that is a base-10
// 64-bit integer, an integer, or a float truncated toward zero (when the result fits).
std::optional<std::vector<std::int64_t>> sliceOfInts(const json::Value* v);

// The boolean when `v` is one, else not found (read as false).
std::optional<bool> boolOrFalse(const json::Value* v);

}  // namespace sondrel::contracts
