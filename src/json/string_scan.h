// Finding the bytes of a string that JSON writing must look at: those outside printable ASCII
// (control characters, and everything from 0x80 on, which is checked as UTF-8) and the five
// that are escaped ('"', '\\', '<', '>', '&'). The writer escapes around them; the reader tells
// from them which strings it can write as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sondrel::json {

// The bytes of one block of a text that need care: bit k of `mask` stands for the byte at
// `at + k`; the next block starts at `end`.
struct CareBytes {
  std::size_t at;
  std::uint32_t mask;
  std::size_t end;
};

// The first block of `s` at or after `i` that holds such a byte, with only the bytes from `i` on
// in its mask; a mask of 0 when there is none.
CareBytes careBytesFrom(std::string_view s, std::size_t i);

// The same for text known to be valid UTF-8, where of the bytes from 0x80 on only the first
// bytes of the characters that are escaped (U+2028, U+2029, U+FFFD: 0xE2 and 0xEF) need care;
// it may find other bytes from 0x80 on as well.
CareBytes careBytesInValidFrom(std::string_view s, std::size_t i);

// The offset of the first such byte at or after `p + i` in a string of a JSON document that
// simdjson has checked (valid UTF-8 without control characters), where one is known to come
// before the end of the document and 32 bytes past it are readable (it is read with padding):
// reads whole blocks without looking for the end.
std::size_t nextCareByteAheadInString(const char* p, std::size_t i);

// The same for the first quote or backslash, which is all that the rest of a string read
// from JSON needs once it is known not to be plain.
std::size_t nextQuoteOrBackslashAhead(const char* p, std::size_t i);

}  // namespace sondrel::json
