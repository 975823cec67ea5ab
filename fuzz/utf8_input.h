// Whether fuzz input is valid UTF-8: writers replace invalid bytes with U+FFFD, so only such
// input is expected to survive a write and read unchanged.
#pragma once

#include <string_view>

#include "text/utf8.h"

namespace sondrel::fuzz {

inline bool validUTF8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    auto decoded = text::decodeRune(s, pos);
    if (decoded.rune == text::kInvalidRune) return false;
    pos += decoded.size;
  }
  return true;
}

}  // namespace sondrel::fuzz
