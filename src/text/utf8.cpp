/*
 * Writes one code point as one to four UTF-8 bytes, the reverse of decodeRune.
 */
#include "text/utf8.h"

namespace sondrel::text {

void appendRune(char32_t rune, std::string& out) {
  // kInvalidRune is above 0x10FFFF, so a failed decode passed on to here is written as U+FFFD,
  // through the three-byte branch as EF BF BD.
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = 0xFFFD;
  if (rune < 0x80) {
    out.push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    const char b[] = {static_cast<char>(0xC0 | rune >> 6), static_cast<char>(0x80 | (rune & 0x3F))};
    out.append(b, 2);
  } else if (rune < 0x10000) {
    const char b[] = {static_cast<char>(0xE0 | rune >> 12),
                      static_cast<char>(0x80 | (rune >> 6 & 0x3F)),
                      static_cast<char>(0x80 | (rune & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[] = {
        static_cast<char>(0xF0 | rune >> 18), static_cast<char>(0x80 | (rune >> 12 & 0x3F)),
        static_cast<char>(0x80 | (rune >> 6 & 0x3F)), static_cast<char>(0x80 | (rune & 0x3F))};
    out.append(b, 4);
  }
}

}  // namespace sondrel::text
