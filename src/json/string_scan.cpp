#include "json/string_scan.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SONDREL_WIDE_SCAN 1
#endif

#include "text/word_bytes.h"

namespace sondrel::json {

namespace {

// Which bytes a scan looks for: in any text; in text known to be valid UTF-8.
enum class Scan { anyText, validUTF8 };

template <Scan Kind>
constexpr bool isCareByte(unsigned char c) {
  const bool high = Kind == Scan::anyText ? c >= 0x80 : c == 0xE2 || c == 0xEF;
  return c < 0x20 || high || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
}

// A word of eight bytes from `p`, the first in the lowest bits; `loadWord4` the same for four.
std::uint64_t loadWord8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}
std::uint64_t loadWord4(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

#if defined(__SSE2__)
constexpr std::size_t kScanWidth = 16;

// One bit per byte of `v`, set for the bytes that need care: for any text those outside
// printable ASCII or that need an escape; for valid UTF-8 those that need an escape and the
// first bytes of U+2028, U+2029 and U+FFFD (0xE2 and 0xEF), the only characters from 0x80 on
// that are escaped.
template <Scan Kind>
unsigned careMask(__m128i v) {
  const auto equal = [](__m128i a, char c) { return _mm_cmpeq_epi8(a, _mm_set1_epi8(c)); };
  // The pairs '"' (0x22) and '&' (0x26), '<' (0x3c) and '>' (0x3e) differ in one bit each:
  // setting it matches both.
  const __m128i quoteOrAmpersand = equal(_mm_or_si128(v, _mm_set1_epi8(0x04)), '&');
  const __m128i angle = equal(_mm_or_si128(v, _mm_set1_epi8(0x02)), '>');
  const __m128i backslash = equal(v, '\\');
  __m128i other;
  if constexpr (Kind == Scan::validUTF8) {
    other = _mm_or_si128(_mm_or_si128(equal(v, '\xE2'), equal(v, '\xEF')),
                         equal(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), 0x1F));
  } else {
    // As signed bytes, everything from 0x80 up is below 0x20 too.
    other = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_or_si128(other, quoteOrAmpersand), _mm_or_si128(angle, backslash))));
}

// The offset of the first of the sixteen bytes at `p` that needs care, or 16; lets the plain
// stretches of a string be skipped a block at a time.
template <Scan Kind>
std::size_t firstCareByte(const char* p) {
  const unsigned mask = careMask<Kind>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  return mask ? static_cast<std::size_t>(std::countr_zero(mask)) : kScanWidth;
}

// The offset of the first byte of the word (see loadWord8) that needs care, or 8.
template <Scan Kind>
std::size_t firstCareByteOfWord(std::uint64_t w) {
  const unsigned mask = careMask<Kind>(_mm_cvtsi64_si128(static_cast<long long>(w))) & 0xFF;
  return mask ? static_cast<std::size_t>(std::countr_zero(mask)) : 8;
}
#else
constexpr std::size_t kScanWidth = 8;

// The offset of the first byte of the word (see loadWord8) that needs care, or 8. Each flag
// below is exact for the lowest flagged byte, which is all that is used. Every kind of text is
// scanned as any text: stopping at more bytes than needed costs only time.
template <Scan>
std::size_t firstCareByteOfWord(std::uint64_t w) {
  const auto equal = [w](char c) { return text::wordBytesEqual(w, static_cast<unsigned char>(c)); };
  const std::uint64_t care = text::wordBytesFrom80(w) | text::wordBytesBelow(w, 0x20) | equal('"') |
                             equal('\\') | equal('<') | equal('>') | equal('&');
  return care ? static_cast<std::size_t>(std::countr_zero(care)) / 8 : 8;
}

// The offset of the first of the eight bytes at `p` that needs care, or 8; lets the plain
// stretches of a string be skipped a word at a time.
template <Scan Kind>
std::size_t firstCareByte(const char* p) {
  return firstCareByteOfWord<Kind>(loadWord8(p));
}
#endif

// The offset of the first of the `n` (fewer than a block) bytes at `p` that needs care, or
// `n`. Two words that overlap in the middle cover them without reading past the end.
template <Scan Kind>
std::size_t firstCareByteShort(const char* p, std::size_t n) {
  if (n >= 8) {
    if (const std::size_t first = firstCareByteOfWord<Kind>(loadWord8(p)); first < 8) {
      return first;
    }
    const std::size_t last = firstCareByteOfWord<Kind>(loadWord8(p + n - 8));
    return last < 8 ? n - 8 + last : n;
  }
  if (n >= 4) {
    // Bytes 0 to 3 in the low half, bytes n-4 to n-1 in the high half.
    const std::size_t at = firstCareByteOfWord<Kind>(loadWord4(p) | loadWord4(p + n - 4) << 32);
    return at < 4 ? at : at < 8 ? n - 8 + at : n;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (isCareByte<Kind>(static_cast<unsigned char>(p[i]))) return i;
  }
  return n;
}

#if defined(SONDREL_WIDE_SCAN)
constexpr std::size_t kWideScanWidth = 32;

// The wide scan classifies each byte by its two halves: a byte needs care when the classes of
// its low and of its high four bits share a bit. Most strings are short, so what decides the
// cost of a scan is making its constants: two tables and one mask, instead of a register for
// every byte sought.
struct NibbleTables {
  alignas(32) unsigned char low[32];
  alignas(32) unsigned char high[32];
};

// Built from isCareByte: the high halves whose bytes needing care have the same low halves
// share a class, so the tables hold exactly those bytes.
template <Scan Kind>
constexpr NibbleTables kNibbleTables = [] {
  NibbleTables tables{};
  std::uint16_t lowsOfClass[8] = {};
  int classes = 0;
  for (int high = 0; high < 16; ++high) {
    std::uint16_t lows = 0;
    for (int low = 0; low < 16; ++low) {
      if (isCareByte<Kind>(static_cast<unsigned char>(high << 4 | low))) {
        lows = static_cast<std::uint16_t>(lows | 1 << low);
      }
    }
    if (lows == 0) continue;
    int c = 0;
    while (c < classes && lowsOfClass[c] != lows) ++c;
    if (c == classes) lowsOfClass[classes++] = lows;  // at most 8 kinds of rows are sought
    for (int half = 0; half < 32; half += 16) {
      tables.high[half + high] = static_cast<unsigned char>(1 << c);
      for (int low = 0; low < 16; ++low) {
        if (lows >> low & 1) tables.low[half + low] |= static_cast<unsigned char>(1 << c);
      }
    }
  }
  return tables;
}();

// One bit per byte of the 32 at `p` that needs care (the bytes of careMask), on processors that
// have AVX2.
template <Scan Kind>
[[gnu::target("avx2")]] unsigned wideCareMask(const char* p) {
  const NibbleTables& tables = kNibbleTables<Kind>;
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i lowBits = _mm256_set1_epi8(0x0F);
  const __m256i low =
      _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(tables.low)),
                          _mm256_and_si256(v, lowBits));
  const __m256i high =
      _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(tables.high)),
                          _mm256_and_si256(_mm256_srli_epi16(v, 4), lowBits));
  const __m256i plain = _mm256_cmpeq_epi8(_mm256_and_si256(low, high), _mm256_setzero_si256());
  return ~static_cast<unsigned>(_mm256_movemask_epi8(plain));
}

// The first block at or after `i` in `s`, which holds at least 32 bytes, with a byte needing
// care: whole blocks from `i`, then the block that ends with the text, less what it shares
// with those.
template <Scan Kind>
[[gnu::target("avx2")]] CareBytes careBytesWide(std::string_view s, std::size_t i) {
  for (; i + kWideScanWidth <= s.size(); i += kWideScanWidth) {
    if (const unsigned mask = wideCareMask<Kind>(s.data() + i)) {
      return {i, mask, i + kWideScanWidth};
    }
  }
  if (i >= s.size()) return {s.size(), 0, s.size()};
  const std::size_t last = s.size() - kWideScanWidth;
  return {i, wideCareMask<Kind>(s.data() + last) >> (i - last), s.size()};
}

// The offset of the first byte of any text needing care at or after `p + i`, one being known
// to come.
[[gnu::target("avx2")]] std::size_t nextCareByteWideAhead(const char* p, std::size_t i) {
  for (;; i += kWideScanWidth) {
    if (const unsigned mask = wideCareMask<Scan::anyText>(p + i)) {
      return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
  }
}

// Read when the program starts: each scan then tests a flag instead of a guarded static.
const bool kHasWideScan = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

template <Scan Kind>
std::size_t nextCareByteNarrow(std::string_view s, std::size_t i) {
  for (; i + kScanWidth <= s.size(); i += kScanWidth) {
    if (const std::size_t skip = firstCareByte<Kind>(s.data() + i); skip < kScanWidth) {
      return i + skip;
    }
  }
  return i + firstCareByteShort<Kind>(s.data() + i, s.size() - i);
}

template <Scan Kind>
CareBytes careBytesOf(std::string_view s, std::size_t i) {
#if defined(SONDREL_WIDE_SCAN)
  if (s.size() >= kWideScanWidth && kHasWideScan) return careBytesWide<Kind>(s, i);
#endif
  const std::size_t at = i < s.size() ? nextCareByteNarrow<Kind>(s, i) : s.size();
  return {at, at < s.size() ? 1U : 0U, at + 1};
}

}  // namespace

CareBytes careBytesFrom(std::string_view s, std::size_t i) {
  return careBytesOf<Scan::anyText>(s, i);
}

CareBytes careBytesInValidFrom(std::string_view s, std::size_t i) {
  return careBytesOf<Scan::validUTF8>(s, i);
}

std::size_t nextCareByteAhead(const char* p, std::size_t i) {
#if defined(SONDREL_WIDE_SCAN)
  if (kHasWideScan) return nextCareByteWideAhead(p, i);
#endif
  for (;; i += kScanWidth) {
    const std::size_t skip = firstCareByte<Scan::anyText>(p + i);
    if (skip < kScanWidth) return i + skip;
  }
}

}  // namespace sondrel::json
