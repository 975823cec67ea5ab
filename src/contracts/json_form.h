// Pieces of the JSON form shared by the result and response codecs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace sondrel::contracts {

// An array written element by element with `writeElement(element, out)`, or null when absent.
// A writer that can fail returns Result<void>, and so does the list, which stops at the first
// failure; a writer that cannot returns nothing, and neither does the list.
template <class T, class WriteElement>
auto writeList(const std::optional<std::vector<T>>& list, std::string& out,
               WriteElement writeElement) -> decltype(writeElement(list->front(), out)) {
  using Written = decltype(writeElement(list->front(), out));
  if (!list) {
    out += "null";
    return Written();
  }
  out += '[';
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i > 0) out += ',';
    if constexpr (std::is_void_v<Written>) {
      writeElement((*list)[i], out);
    } else if (auto written = writeElement((*list)[i], out); !written) {
      return fail(std::move(written.error()));
    }
  }
  out += ']';
  return Written();
}

// Writers of list elements.
void writeStringElement(const std::string& s, std::string& out);
void writeIntElement(std::int64_t i, std::string& out);

// A string, or null when absent.
void writeOptionalString(const std::optional<json::Text>& s, std::string& out);

// "invalid <what>: expected <expected>, got <a description of v>".
Error typeError(std::string_view what, std::string_view expected, const json::Value& v);

}  // namespace sondrel::contracts
