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

inline bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the rune starting at s[pos] (pos < s.size()). Overlong forms, surrogates and
// values above U+10FFFF are invalid. Inline: the readers and writers call it per character.
inline DecodedRune decodeRune(std::string_view s, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const std::size_t left = s.size() - pos;
  const unsigned char c0 = p[0];
  if (c0 < 0x80) return {c0, 1};
  constexpr DecodedRune kInvalid{kInvalidRune, 1};
  if (c0 < 0xC2) return kInvalid;  // continuation byte or overlong two-byte lead
  if (c0 < 0xE0) {
    if (left < 2 || !isContinuation(p[1])) return kInvalid;
    return {static_cast<char32_t>((c0 & 0x1F) << 6 | (p[1] & 0x3F)), 2};
  }
  if (c0 < 0xF0) {
    if (left < 3 || !isContinuation(p[1]) || !isContinuation(p[2])) return kInvalid;
    const char32_t r = (c0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return kInvalid;
    return {r, 3};
  }
  if (c0 < 0xF5) {
    if (left < 4 || !isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3])) {
      return kInvalid;
    }
    const char32_t r = (c0 & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
    if (r < 0x10000 || r > 0x10FFFF) return kInvalid;
    return {r, 4};
  }
  return kInvalid;
}

void appendRune(char32_t rune, std::string& out);

}  // namespace sondrel::text
