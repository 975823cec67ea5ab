/*
 * Trims, lower-cases, hashes, joins and splits UTF-8 text. ASCII takes a fast path, eight bytes at
 * a time where it pays, and other bytes go through decodeRune. The Unicode and the ASCII-only
 * functions differ on purpose: toLower may change the length of a text, while toLowerASCII and
 * toUpperASCII keep it.
 */
#include "text/strings.h"

#include <utf8proc.h>

#include <algorithm>
#include <boost/url/grammar/ci_string.hpp>
#include <cstdint>
#include <cstring>

#include "text/utf8.h"
#include "text/word_bytes.h"

namespace sondrel::text {

namespace {

bool isASCIISpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Size of the white space rune that ends at s[end - 1], or 0 when there is none. Every
// non-ASCII white space rune is two or three bytes long.
std::size_t spaceRuneBefore(std::string_view s, std::size_t end) {
  // UTF-8 is decoded forwards, so each possible start is tried and accepted only if its rune
  // reaches exactly to `end`. For U+3000 (E3 80 80) the two-byte try begins on a continuation byte
  // and does not fit; the three-byte try does.
  for (std::size_t size = 2; size <= 3 && size <= end; ++size) {
    const DecodedRune d = decodeRune(s, end - size);
    if (d.size == size) return isUnicodeSpace(d.rune) ? size : 0;
  }
  return 0;
}

}  // namespace

bool isUnicodeSpace(char32_t rune) {
  if (rune < 0x80) return isASCIISpace(static_cast<unsigned char>(rune));
  switch (rune) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto c = static_cast<unsigned char>(s[begin]);
    if (c < 0x80) {
      if (!isASCIISpace(c)) break;
      ++begin;
      continue;
    }
    const DecodedRune d = decodeRune(s, begin);
    if (!isUnicodeSpace(d.rune)) break;
    begin += d.size;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const auto c = static_cast<unsigned char>(s[end - 1]);
    if (c < 0x80) {
      if (!isASCIISpace(c)) break;
      --end;
      continue;
    }
    // Looks only at what is left after the front was trimmed, so a rune cannot be pieced together
    // from bytes before `begin`.
    const std::size_t size = spaceRuneBefore(s.substr(begin), end - begin);
    if (size == 0) break;
    end -= size;
  }
  return s.substr(begin, end - begin);
}

namespace {

void appendLower(std::string_view s, std::string& out) {
  for (std::size_t i = 0; i < s.size();) {
    // A run of ASCII is lower-cased as it is copied, into room made for all of it at once,
    // eight bytes at a time.
    std::size_t end = i;
    for (std::uint64_t w; end + 8 <= s.size(); end += 8) {
      std::memcpy(&w, s.data() + end, 8);
      // `end` stays at the start of the word that holds a non-ASCII byte; the byte loop below then
      // finds the exact end of the run.
      if (wordBytesFrom80(w) != 0) break;
    }
    while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80) ++end;
    if (end > i) {
      const std::size_t from = out.size();
      const std::size_t size = from + (end - i);
      // The size is returned as computed here: the one handed to the callback may be the
      // grown capacity instead (libstdc++ 12 passes that when it has to reallocate).
      out.resize_and_overwrite(size, [&](char* to, std::size_t) {
        // The buffer starts with the text already in `out`, so writing begins after it. The loops
        // advance the outer `i` by reference up to `end`, which is why the code continues without
        // moving it.
        to += from;
        for (; i + 8 <= end; i += 8, to += 8) {
          std::uint64_t w;
          std::memcpy(&w, s.data() + i, 8);
          w = wordLowerASCII(w);
          std::memcpy(to, &w, 8);
        }
        for (; i < end; ++i) *to++ = boost::urls::grammar::to_lower(s[i]);
        return size;
      });
      continue;
    }
    const DecodedRune d = decodeRune(s, i);
    appendRune(d.rune == kInvalidRune
                   ? U'\uFFFD'
                   : static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune))),
               out);
    i += d.size;
  }
}

// Mixes the words of `s`, each as `transform` gives it, the last padded with zeros, and the
// size into `seed`.
template <class Transform>
std::size_t hashWords(std::string_view s, std::size_t seed, Transform transform) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15;
  // The size tells apart texts that the zero padding would make equal, such as "a" and "a"
  // followed by a NUL byte.
  std::uint64_t h = seed ^ (s.size() * kMultiplier);
  const auto mix = [&h](std::uint64_t w) {
    h = (h ^ w) * kMultiplier;
    // Multiplication carries only upwards, so the high bits are folded back into the low ones.
    h ^= h >> 29;
  };
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    mix(transform(w));
  }
  if (i < s.size()) {
    std::uint64_t w = 0;
    // Fewer than eight bytes remain. `w` must start at zero, or the hash would depend on stray
    // bytes.
    std::memcpy(&w, s.data() + i, s.size() - i);
    mix(transform(w));
  }
  return static_cast<std::size_t>(h);
}

bool isASCII(std::string_view s) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    high |= wordBytesFrom80(w);
  }
  for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]) & 0x80;
  return high == 0;
}

}  // namespace

std::size_t hashLowered(std::string_view s, std::size_t seed) {
  // Both branches must hash the same bytes for texts that lower-case alike. The Kelvin sign U+212A
  // lower-cases to "k", so it takes the second branch and still has to match "K" from the first.
  if (isASCII(s)) return hashWords(s, seed, wordLowerASCII);
  return hashWords(toLower(s), seed, [](std::uint64_t w) { return w; });
}

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendLower(s, out);
  return out;
}

std::string toLowerASCII(std::string_view s) {
  std::string out(s.size(), '\0');
  std::ranges::transform(s, out.begin(), boost::urls::grammar::to_lower);
  return out;
}

std::string toUpperASCII(std::string_view s) {
  std::string out(s.size(), '\0');
  std::ranges::transform(s, out.begin(), boost::urls::grammar::to_upper);
  return out;
}

bool equalsIgnoreASCIICase(std::string_view a, std::string_view b) {
  return boost::urls::grammar::ci_is_equal(a, b);
}

std::string lowerInitial(std::string_view message) {
  namespace grammar = boost::urls::grammar;
  std::string out(message);
  // An upper-case second letter marks an acronym, so "SSL connect error" is kept. A message of one
  // letter is never an acronym: "A" becomes "a".
  const bool acronym = out.size() > 1 && grammar::to_lower(out[1]) != out[1];
  if (!out.empty() && !acronym) out[0] = grammar::to_lower(out[0]);
  return out;
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(pieces[i]);
  }
  return out;
}

std::vector<std::string> splitCSV(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    const std::size_t comma = s.find(',');
    const std::string_view piece = trimSpace(s.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // not end. A trailing comma adds nothing: "a, ,b," gives "a" and "b".
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace sondrel::text
