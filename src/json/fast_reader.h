// Reading JSON text into a Value with simdjson, for the common case only: it declines whatever
// it would not read exactly as the event reader does (invalid UTF-8, lone surrogates, deep
// nesting, a number beyond the float range, a document that is not an object or array, any
// error), and the caller reads that text with the event reader instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "json/reader.h"

namespace sondrel::json {

// The first JSON value of `input` and its end, when the fast path reads it. `allocated` as for
// readPrefix.
std::optional<ReadPrefix> readPrefixFast(std::string_view input, NumberMode mode,
                                         std::size_t allocated = 0);

}  // namespace sondrel::json
