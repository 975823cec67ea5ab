// Compact, HTML-safe JSON writing with object keys in byte order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace sondrel::json {

// Appends `value` to `out`. On failure (a float that is not finite) `out` is left unchanged.
Result<void> write(const Value& value, std::string& out);
Result<void> write(const Object& object, std::string& out);

// Appends `s` as a quoted JSON string with the HTML-safe escapes; invalid UTF-8 bytes, and
// U+FFFD itself, become \ufffd.
void writeString(std::string_view s, std::string& out);

// Appends `text` as writeString does, sparing the checks that what is known of its bytes makes
// needless.
void writeText(const Text& text, std::string& out);

void writeInt(std::int64_t i, std::string& out);

// Appends the shortest form of `d` that reads back to it: plain from 1e-6 up to 1e21,
// exponent form otherwise. Fails for NaN and infinities.
Result<void> writeDouble(double d, std::string& out);

}  // namespace sondrel::json
