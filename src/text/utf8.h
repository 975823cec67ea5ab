// UTF-8 decoding shared by the writers and quoting helpers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sondrel::text {

inline constexpr char32_t kInvalidRune = 0xFFFFFFFF;

struct DecodedRune {
  char32_t rune;     // kInvalidRune for a byte that does not start valid UTF-8
  std::size_t size;  // bytes consumed: 1 for an invalid byte
};

// Decodes the rune starting at s[pos] (pos < s.size()). Overlong forms, surrogates and
// values above U+10FFFF are invalid.
DecodedRune decodeRune(std::string_view s, std::size_t pos);

void appendRune(char32_t rune, std::string& out);

}  // namespace sondrel::text
