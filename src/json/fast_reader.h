// Reading JSON text into a Value in one pass over its bytes, for the common case only: it
// declines whatever it would not read exactly as the event reader does (invalid UTF-8 in a
// string, lone surrogates, deep nesting, a number beyond the float range, a document that is
// not an object or array, any error), and the caller reads that text with the event reader
// instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "json/reader.h"

namespace sondrel::json {

// The room past the end of its input that the fast path reads into; the first byte of it is a
// NUL (see TextStorage).
inline constexpr std::size_t kFastReadPadding = 64;

// The white space that JSON allows between tokens.
inline bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first JSON value of the storage's input and its end, when the fast path reads it; the
// document then takes the storage over, else leaves it as it was.
std::optional<Document> readPrefixFast(TextStorage& storage, NumberMode mode);

// The same on a copy of `input`.
std::optional<Document> readPrefixFast(std::string_view input, NumberMode mode);

}  // namespace sondrel::json
