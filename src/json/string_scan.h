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

// The offset of the first byte of any text that needs care at or after `p + i`, where one is
// known to come before 32 bytes past it stop being readable (text read with room past its end
// and a NUL after it, which is such a byte): reads whole blocks without looking for the end.
std::size_t nextCareByteAhead(const char* p, std::size_t i);

}  // namespace sondrel::json
