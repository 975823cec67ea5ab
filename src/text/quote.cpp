/*
 * Turns text into a double-quoted form in one pass over its bytes. Plain ASCII is copied in runs;
 * whatever stops a run is either a quote or backslash, or is decoded as a rune and then copied or
 * escaped.
 */
#include "text/quote.h"

#include <utf8proc.h>

#include "text/utf8.h"

namespace sondrel::text {

namespace {

constexpr char kHex[] = "0123456789abcdef";

bool isPlainASCII(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

bool isPrintable(char32_t rune) {
  if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
      return false;
    default:
      return true;
  }
}

void appendHex(char32_t value, int digits, std::string& out) {
  // Highest digit first: for 0x7F in two digits, shift 4 gives 7 and shift 0 gives f.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out.push_back(kHex[value >> shift & 0xF]);
}

void appendEscaped(char32_t rune, std::string& out) {
  switch (rune) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (rune < 0x20 || rune == 0x7F) {
    out += "\\x";
    appendHex(rune, 2, out);
  } else if (rune < 0x10000) {
    out += "\\u";
    appendHex(rune, 4, out);
  } else {
    out += "\\U";
    appendHex(rune, 8, out);
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    // Runs of plain printable ASCII are copied in one go.
    std::size_t end = i;
    while (end < s.size() && isPlainASCII(static_cast<unsigned char>(s[end]))) ++end;
    out.append(s.substr(i, end - i));
    if (end == s.size()) break;
    i = end;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const DecodedRune d = decodeRune(s, i);
    // Tested before isPrintable, since the marker stands for no character. The byte itself is
    // written, so the original input can still be read from the message.
    if (d.rune == kInvalidRune) {
      out += "\\x";
      appendHex(c, 2, out);
    } else if (isPrintable(d.rune)) {
      out.append(s.substr(i, d.size));
    } else {
      appendEscaped(d.rune, out);
    }
    i += d.size;
  }
  out.push_back('"');
  return out;
}

}  // namespace sondrel::text
