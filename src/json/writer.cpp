#include "json/writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <boost/container/small_vector.hpp>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

#include "json/number.h"
#include "json/string_scan.h"
#include "text/utf8.h"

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

// Appends to a string through a cursor. Room is made ahead, in steps and without filling
// it, so that each piece costs a bounds check and a copy; the string is cut to what was
// written when the output closes.
class Output {
 public:
  explicit Output(std::string& out) : out_(out) {
    const std::size_t used = out.size();
    takeRoom(used, out.capacity());
  }
  ~Output() { out_.resize(written()); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void put(char c) {
    makeRoom(1);
    *cursor_++ = c;
  }
  void put(std::string_view s) {
    makeRoom(s.size());
    std::memcpy(cursor_, s.data(), s.size());
    cursor_ += s.size();
  }
  // A quote, `s` and then `after`, which is short: room is made once for the three.
  void putQuoted(std::string_view s, std::string_view after) {
    makeRoom(s.size() + 1 + after.size());
    *cursor_++ = '"';
    std::memcpy(cursor_, s.data(), s.size());
    cursor_ += s.size();
    for (const char c : after) *cursor_++ = c;
  }

  // A comma when asked, `"key":` when there is a key, and `value`, quoted when asked.
  void putPiece(bool comma, std::optional<std::string_view> key, std::string_view value,
                bool quoted) {
    makeRoom(comma + (key ? key->size() + 3 : 0) + value.size() + (quoted ? 2 : 0));
    if (comma) *cursor_++ = ',';
    if (key) {
      *cursor_++ = '"';
      std::memcpy(cursor_, key->data(), key->size());
      cursor_ += key->size();
      *cursor_++ = '"';
      *cursor_++ = ':';
    }
    if (quoted) *cursor_++ = '"';
    std::memcpy(cursor_, value.data(), value.size());
    cursor_ += value.size();
    if (quoted) *cursor_++ = '"';
  }

  std::size_t written() const { return static_cast<std::size_t>(cursor_ - out_.data()); }
  // Drops what was written after the first `size` bytes.
  void cutTo(std::size_t size) { cursor_ = out_.data() + size; }

 private:
  void makeRoom(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cursor_) < n) grow(n);
  }
  void grow(std::size_t n) {
    const std::size_t used = written();
    out_.resize(used);  // a new buffer copies only what was written
    takeRoom(used, std::max(used + n, 2 * out_.capacity()));
  }
  // Sets the string's size to `room` without writing the bytes after `used`.
  void takeRoom(std::size_t used, std::size_t room) {
    out_.resize_and_overwrite(room, [](char*, std::size_t size) { return size; });
    cursor_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  std::string& out_;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
};

template <Text::Form Kind = Text::Form::unchecked>
void putString(std::string_view s, Output& out);
void putText(const Text& text, Output& out);
void putInt(std::int64_t i, Output& out);
Result<void> putDouble(double d, Output& out);

// Writes arrays and objects with an explicit stack of open containers, so nesting depth
// never becomes stack depth.
class Emitter {
 public:
  explicit Emitter(std::string& out) : out_(out), mark_(out_.written()) {}

  // Writes a scalar or opens a container.
  bool value(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::null:
        out_.put("null");
        return true;
      case Value::Kind::boolean:
        out_.put(*v.getBool() ? "true" : "false");
        return true;
      case Value::Kind::numberText:
        out_.put(v.getNumberText()->text);
        return true;
      case Value::Kind::integer:
        putInt(*v.getInt(), out_);
        return true;
      case Value::Kind::floatingPoint:
        if (auto written = putDouble(*v.getDouble(), out_); !written) {
          error_ = std::move(written.error());
          return false;
        }
        return true;
      case Value::Kind::string:
        putText(*v.getString(), out_);
        return true;
      case Value::Kind::array:
        open(Frame{v.getArray(), nullptr, 0});
        return true;
      case Value::Kind::object:
        openObject(*v.getObject());
        return true;
    }
    return false;
  }

  void openObject(const Object& object) { open(Frame{nullptr, &object, 0}); }

  // Writes the rest of every open container. On failure the output goes back to where it
  // started.
  Result<void> finish(bool ok) {
    if (ok && write()) return {};
    out_.cutTo(mark_);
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
      // The plain members or elements that come next, each in one piece.
      if (frame.array) {
        while (frame.next < size && putPlain(frame.next > 0, nullptr, (*frame.array)[frame.next])) {
          ++frame.next;
        }
      } else {
        for (auto member = frame.object->begin() + static_cast<std::ptrdiff_t>(frame.next);
             frame.next < size && putPlain(frame.next > 0, &member->first, member->second);
             ++member) {
          ++frame.next;
        }
      }
      if (frame.next == size) {
        out_.put(frame.array ? ']' : '}');
        frames_.pop_back();
        continue;
      }
      const bool comma = frame.next > 0;
      const Value* element;
      const Text* key = nullptr;
      if (frame.array) {
        element = &(*frame.array)[frame.next];
      } else {
        const Object::Member& member = *(frame.object->begin() + frame.next);
        key = &member.first;
        element = &member.second;
      }
      ++frame.next;
      if (comma) out_.put(',');
      if (key && key->plain()) {
        out_.putQuoted(*key, "\":");
      } else if (key) {
        putText(*key, out_);
        out_.put(':');
      }
      if (!value(*element)) return false;  // may push a frame: `frame` is not used after it
    }
    return true;
  }

  // Most members and elements are a plain key (or none) with a plain string or a number's
  // text: written in one piece. Returns false, writing nothing, for any other.
  bool putPlain(bool comma, const Text* key, const Value& value) {
    if (key && !key->plain()) return false;
    std::string_view bytes;
    bool quoted = true;
    if (const Text* text = value.getString(); text && text->plain()) {
      bytes = *text;
    } else if (const NumberText* number = value.getNumberText()) {
      bytes = number->text;
      quoted = false;
    } else {
      return false;
    }
    out_.putPiece(comma, key ? std::optional<std::string_view>(*key) : std::nullopt, bytes, quoted);
    return true;
  }

  void open(Frame frame) {
    out_.put(frame.array ? '[' : '{');
    frames_.push_back(frame);
  }

  Output out_;
  std::size_t mark_;
  // Result objects nest a few levels deep: their frames fit in place.
  boost::container::small_vector<Frame, 8> frames_;
  std::optional<Error> error_;
};

// The escape for the character from 0x80 on at `s[i]` and its size in bytes; no escape for a
// character that is written as it is. In text known to be valid UTF-8 only U+2028, U+2029 and
// U+FFFD are escaped, and any other byte from 0x80 on is passed over alone.
template <Text::Form Kind>
std::pair<std::string_view, std::size_t> highEscape(std::string_view s, std::size_t i) {
  if constexpr (Kind == Text::Form::validUTF8) {
    const std::string_view rune = s.substr(i, 3);
    if (rune == "\xE2\x80\xA8") return {"\\u2028", 3};
    if (rune == "\xE2\x80\xA9") return {"\\u2029", 3};
    if (rune == "\xEF\xBF\xBD") return {"\\ufffd", 3};
    return {{}, 1};
  } else {
    const text::DecodedRune rune = text::decodeRune(s, i);
    // U+FFFD stands for what could not be read (a bad byte here, a lone surrogate in the
    // reader): written alike, whichever it was.
    if (rune.rune == text::kInvalidRune || rune.rune == 0xFFFD) return {"\\ufffd", rune.size};
    if (rune.rune == 0x2028) return {"\\u2028", rune.size};
    if (rune.rune == 0x2029) return {"\\u2029", rune.size};
    return {{}, rune.size};
  }
}

template <Text::Form Kind>
CareBytes careBytesFor(std::string_view s, std::size_t i) {
  if constexpr (Kind == Text::Form::validUTF8) {
    return careBytesInValidFrom(s, i);
  } else {
    return careBytesFrom(s, i);
  }
}

template <Text::Form Kind>
void putString(std::string_view s, Output& out) {
  out.put('"');
  std::size_t plainFrom = 0;
  std::size_t next = 0;  // where the bytes not yet looked at start
  for (CareBytes block = careBytesFor<Kind>(s, 0); block.mask != 0;
       block = careBytesFor<Kind>(s, std::max(next, block.end))) {
    for (std::uint32_t mask = block.mask; mask != 0; mask &= mask - 1) {
      const std::size_t i = block.at + static_cast<std::size_t>(std::countr_zero(mask));
      if (i < next) continue;  // within a character passed over
      // Every byte found needs an escape or, from 0x80, a look at its character.
      const ByteRule& rule = kByteRules[static_cast<unsigned char>(s[i])];
      std::string_view escape;
      std::size_t size = 1;
      if (rule.size != kCheckUtf8) {
        escape = {rule.escape, rule.size};
      } else {
        std::tie(escape, size) = highEscape<Kind>(s, i);
      }
      next = i + size;
      if (escape.empty()) continue;
      out.put(s.substr(plainFrom, i - plainFrom));
      out.put(escape);
      plainFrom = next;
    }
  }
  out.put(s.substr(plainFrom));
  out.put('"');
}

// What is known of a text spares the writer its checks: a plain one is copied as it is.
void putText(const Text& text, Output& out) {
  switch (text.form()) {
    case Text::Form::plain:
      out.putQuoted(text, "\"");
      return;
    case Text::Form::validUTF8:
      putString<Text::Form::validUTF8>(text, out);
      return;
    case Text::Form::unchecked:
      putString(text, out);
      return;
  }
}

void putInt(std::int64_t i, Output& out) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, i);
  out.put({buffer, static_cast<std::size_t>(result.ptr - buffer)});
}

Result<void> putDouble(double d, Output& out) {
  if (!std::isfinite(d)) {
    return fail(std::string("unsupported value: ") + (std::isnan(d) ? "NaN"
                                                      : d > 0       ? "+Inf"
                                                                    : "-Inf"));
  }
  const double magnitude = std::fabs(d);
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    char buffer[kMaxPositionalSize];
    out.put({buffer, static_cast<std::size_t>(formatPositional(d, buffer) - buffer)});
    return {};
  }
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  // to_chars pads the exponent to two digits ("1e-07"); drop the padding.
  const char* e = std::find(buffer, result.ptr, 'e');
  const char* digits = e + 2;
  while (digits + 1 < result.ptr && *digits == '0') ++digits;
  out.put({buffer, static_cast<std::size_t>(e + 2 - buffer)});
  out.put({digits, static_cast<std::size_t>(result.ptr - digits)});
  return {};
}

}  // namespace

Result<void> write(const Value& value, std::string& out) {
  Emitter emitter(out);
  return emitter.finish(emitter.value(value));
}

Result<void> write(const Object& object, std::string& out) {
  Emitter emitter(out);
  emitter.openObject(object);
  return emitter.finish(true);
}

void writeString(std::string_view s, std::string& out) {
  Output output(out);
  putString(s, output);
}

void writeText(const Text& text, std::string& out) {
  Output output(out);
  putText(text, output);
}

void writeInt(std::int64_t i, std::string& out) {
  Output output(out);
  putInt(i, output);
}

Result<void> writeDouble(double d, std::string& out) {
  Output output(out);
  return putDouble(d, output);
}

}  // namespace sondrel::json
