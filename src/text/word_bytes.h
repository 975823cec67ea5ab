// Tests of eight bytes at once, on a word read from text with memcpy (the first byte in the
// lowest bits on a little-endian machine). Each sets the high bit of the bytes that pass; the
// lowest byte it sets is exact, so a result of zero means that no byte passes.
#pragma once

#include <cstdint>

namespace sondrel::text {

inline constexpr std::uint64_t kWordOnes = 0x0101010101010101;
inline constexpr std::uint64_t kWordHighs = 0x8080808080808080;

// The bytes from 0x80 on.
constexpr std::uint64_t wordBytesFrom80(std::uint64_t w) { return w & kWordHighs; }

// The bytes equal to `c`.
constexpr std::uint64_t wordBytesEqual(std::uint64_t w, unsigned char c) {
  const std::uint64_t x = w ^ (kWordOnes * c);
  return (x - kWordOnes) & ~x & kWordHighs;
}

// Of the bytes below 0x80, those below `n` (at most 0x80).
constexpr std::uint64_t wordBytesBelow(std::uint64_t w, unsigned char n) {
  return (w - kWordOnes * n) & ~w & kWordHighs;
}

// The word with its ASCII capitals lower-cased, for a word whose bytes are all below 0x80:
// adding 0x80 - 'A' to such a byte sets its high bit from 'A' on, adding 0x80 - 'Z' - 1 from
// past 'Z', without a carry into the next byte.
constexpr std::uint64_t wordLowerASCII(std::uint64_t w) {
  const std::uint64_t upper =
      ((w + kWordOnes * (0x80 - 'A')) ^ (w + kWordOnes * (0x80 - 'Z' - 1))) & kWordHighs;
  return w | upper >> 2;
}

}  // namespace sondrel::text
