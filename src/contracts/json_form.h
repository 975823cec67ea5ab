// Pieces of the JSON form shared by the result and response codecs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace sondrel::contracts {

// An array written element by element with `writeElement(element, out)` (which returns
// Result<void>), or null when absent. Stops at the first failure.
template <class T, class WriteElement>
Result<void> writeList(const std::optional<std::vector<T>>& list, std::string& out,
                       WriteElement writeElement) {
  if (!list) {
    out += "null";
    return {};
  }
  out += '[';
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i > 0) out += ',';
    if (auto written = writeElement((*list)[i], out); !written) return written;
  }
  out += ']';
  return {};
}

// Writers of list elements that cannot fail.
Result<void> writeStringElement(const std::string& s, std::string& out);
Result<void> writeIntElement(std::int64_t i, std::string& out);

// A string, or null when absent.
void writeOptionalString(const std::optional<std::string>& s, std::string& out);

// "invalid <what>: expected <expected>, got <a description of v>".
Error typeError(std::string_view what, std::string_view expected, const json::Value& v);

}  // namespace sondrel::contracts
