#include "json/writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <boost/container/small_vector.hpp>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "text/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sondrel::json {

namespace {

// How each byte is written inside a string: as it is (size 0), as an escape, or (from 0x80)
// after a UTF-8 check.
struct ByteRule {
  char escape[6];
  unsigned char size;
};
constexpr unsigned char kCheckUtf8 = 0xFF;

constexpr std::array<ByteRule, 256> kByteRules = [] {
  std::array<ByteRule, 256> rules{};
  constexpr char kHex[] = "0123456789abcdef";
  const auto unicode = [&](unsigned char c) {
    rules[c] = {{'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]}, 6};
  };
  const auto backslash = [&](unsigned char c, char letter) { rules[c] = {{'\\', letter}, 2}; };
  for (unsigned char c = 0; c < 0x20; ++c) unicode(c);
  for (unsigned char c : {'<', '>', '&'}) unicode(c);
  backslash('"', '"');
  backslash('\\', '\\');
  backslash('\b', 'b');
  backslash('\f', 'f');
  backslash('\n', 'n');
  backslash('\r', 'r');
  backslash('\t', 't');
  for (int c = 0x80; c < 0x100; ++c) rules[c].size = kCheckUtf8;
  return rules;
}();

// Writes arrays and objects with an explicit stack of open containers, so nesting depth
// never becomes stack depth.
class Emitter {
 public:
  explicit Emitter(std::string& out) : out_(out) {}

  // Writes a scalar or opens a container.
  bool value(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Null:
        out_ += "null";
        return true;
      case Value::Kind::Bool:
        out_ += *v.getBool() ? "true" : "false";
        return true;
      case Value::Kind::NumberText:
        out_ += v.getNumberText()->text;
        return true;
      case Value::Kind::Int:
        writeInt(*v.getInt(), out_);
        return true;
      case Value::Kind::Double:
        if (auto written = writeDouble(*v.getDouble(), out_); !written) {
          error_ = std::move(written.error());
          return false;
        }
        return true;
      case Value::Kind::String:
        writeString(*v.getString(), out_);
        return true;
      case Value::Kind::Array:
        open(Frame{v.getArray(), nullptr, 0});
        return true;
      case Value::Kind::Object:
        openObject(*v.getObject());
        return true;
    }
    return false;
  }

  void openObject(const Object& object) { open(Frame{nullptr, &object, 0}); }

  // Writes the rest of every open container. On failure the output goes back to `mark`.
  Result<void> finish(bool ok, std::size_t mark) {
    if (ok && write()) return {};
    out_.resize(mark);
    return fail(*error_);
  }

 private:
  struct Frame {
    const Array* array;
    const Object* object;
    std::size_t next;
  };

  bool write() {
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      const std::size_t size = frame.array ? frame.array->size() : frame.object->size();
      if (frame.next == size) {
        out_ += frame.array ? ']' : '}';
        frames_.pop_back();
        continue;
      }
      if (frame.next > 0) out_ += ',';
      const Value* element;
      if (frame.array) {
        element = &(*frame.array)[frame.next];
      } else {
        const Object::Member& member = *(frame.object->begin() + frame.next);
        writeString(member.first, out_);
        out_ += ':';
        element = &member.second;
      }
      ++frame.next;
      if (!value(*element)) return false;  // may push a frame: `frame` is not used after it
    }
    return true;
  }

  void open(Frame frame) {
    out_ += frame.array ? '[' : '{';
    frames_.push_back(frame);
  }

  std::string& out_;
  // Result objects nest a few levels deep: their frames fit in place.
  boost::container::small_vector<Frame, 8> frames_;
  std::optional<Error> error_;
};

#if defined(__SSE2__)
constexpr std::size_t kScanWidth = 16;

// The offset of the first of the sixteen bytes at `p` that is outside printable ASCII or
// needs an escape, or 16; lets the plain stretches of a string be skipped a block at a time.
std::size_t firstCareByte(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // As signed bytes, everything from 0x80 up is below 0x20 too.
  __m128i care = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  for (char c : {'"', '\\', '<', '>', '&'}) {
    care = _mm_or_si128(care, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
  }
  const auto mask = static_cast<unsigned>(_mm_movemask_epi8(care));
  return mask ? static_cast<std::size_t>(std::countr_zero(mask)) : kScanWidth;
}
#else
constexpr std::size_t kScanWidth = 8;

// The offset of the first of the eight bytes at `p` that is outside printable ASCII or
// needs an escape, or 8; lets the plain stretches of a string be skipped a word at a time.
// Each flag below is exact for the lowest flagged byte, which is all that is used.
std::size_t firstCareByte(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const auto zeroBytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const auto bytesEqual = [&](unsigned char c) { return zeroBytes(w ^ (kOnes * c)); };
  const std::uint64_t care = (w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) | bytesEqual('"') |
                             bytesEqual('\\') | bytesEqual('<') | bytesEqual('>') | bytesEqual('&');
  return care ? static_cast<std::size_t>(std::countr_zero(care)) / 8 : 8;
}
#endif

// The offset of the first byte at or after `i` that needs care, or the size of `s`.
std::size_t nextCareByte(std::string_view s, std::size_t i) {
  for (; i + kScanWidth <= s.size(); i += kScanWidth) {
    if (const std::size_t skip = firstCareByte(s.data() + i); skip < kScanWidth) return i + skip;
  }
  if (i == s.size()) return i;
  // The tail is scanned as one block, padded with plain bytes.
  char block[kScanWidth];
  std::memset(block, 'a', kScanWidth);
  std::memcpy(block, s.data() + i, s.size() - i);
  return std::min(s.size(), i + firstCareByte(block));
}

}  // namespace

Result<void> write(const Value& value, std::string& out) {
  const std::size_t mark = out.size();
  Emitter emitter(out);
  return emitter.finish(emitter.value(value), mark);
}

Result<void> write(const Object& object, std::string& out) {
  const std::size_t mark = out.size();
  Emitter emitter(out);
  emitter.openObject(object);
  return emitter.finish(true, mark);
}

void writeString(std::string_view s, std::string& out) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t plainFrom = 0;
  for (std::size_t i = nextCareByte(s, 0); i < s.size(); i = nextCareByte(s, i)) {
    // Every byte found needs an escape or, from 0x80, a UTF-8 check.
    const ByteRule& rule = kByteRules[static_cast<unsigned char>(s[i])];
    std::string_view escape;
    std::size_t size = 1;
    if (rule.size != kCheckUtf8) {
      escape = {rule.escape, rule.size};
    } else {
      const text::DecodedRune rune = text::decodeRune(s, i);
      size = rune.size;
      if (rune.rune == text::kInvalidRune) {
        escape = "\\ufffd";
      } else if (rune.rune == 0x2028) {
        escape = "\\u2028";
      } else if (rune.rune == 0x2029) {
        escape = "\\u2029";
      } else {
        i += size;
        continue;
      }
    }
    out.append(s.data() + plainFrom, i - plainFrom);
    out += escape;
    i += size;
    plainFrom = i;
  }
  out.append(s.data() + plainFrom, s.size() - plainFrom);
  out += '"';
}

void writeInt(std::int64_t i, std::string& out) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, i);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

Result<void> writeDouble(double d, std::string& out) {
  if (!std::isfinite(d)) {
    return fail(std::string("unsupported value: ") + (std::isnan(d) ? "NaN"
                                                      : d > 0       ? "+Inf"
                                                                    : "-Inf"));
  }
  const double magnitude = std::fabs(d);
  const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, d,
                    plain ? std::chars_format::fixed : std::chars_format::scientific);
  if (plain) {
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
    return {};
  }
  // to_chars pads the exponent to two digits ("1e-07"); drop the padding.
  const char* e = std::find(buffer, result.ptr, 'e');
  const char* digits = e + 2;
  while (digits + 1 < result.ptr && *digits == '0') ++digits;
  out.append(buffer, static_cast<std::size_t>(e + 2 - buffer));
  out.append(digits, static_cast<std::size_t>(result.ptr - digits));
  return {};
}

}  // namespace sondrel::json
