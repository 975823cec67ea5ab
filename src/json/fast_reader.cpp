#include "json/fast_reader.h"

#include <array>
#include <boost/url/grammar/hexdig_chars.hpp>
#include <cassert>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/number.h"
#include "json/string_scan.h"
#include "text/utf8.h"

namespace sondrel::json {

namespace {

// Nesting beyond this is left to the event reader: each level is a frame of the recursion
// below.
constexpr std::size_t kMaxFastDepth = 512;
// Objects this deep and deeper share one memo of key order (see FastBuilder::object), and
// objects of more members than this are not built in place.
constexpr std::size_t kOrderDepths = 4;
constexpr std::uint32_t kMaxPlacedMembers = 64;
// Inputs up to this size reuse one thread's room for open values; larger ones get their own,
// freed after the read, so that a thread does not hold a rare large reply's room.
constexpr std::size_t kReusedCapacity = std::size_t{256} << 10;

// An exponent of more digits is left to the event reader: boost::json refuses one beyond 32
// bits, and none this short comes near.
constexpr std::size_t kMaxExponentDigits = 9;

// The longest scan block (see string_scan.h) must fit in the room past the end.
static_assert(kFastReadPadding >= 32);

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = boost::urls::grammar::hexdig_value(s[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

char* putUTF8(char32_t rune, char* out) {
  if (rune < 0x80) {
    *out++ = static_cast<char>(rune);
  } else if (rune < 0x800) {
    *out++ = static_cast<char>(0xC0 | (rune >> 6));
    *out++ = static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (rune >> 12));
    *out++ = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (rune >> 18));
    *out++ = static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (rune & 0x3F));
  }
  return out;
}

// Undoes the escapes of `raw` into `out`, which has room for as many bytes; returns the end of
// what it wrote, or nullptr for a malformed escape or a surrogate that is not half of a pair,
// which the event reader reads otherwise.
char* unescape(std::string_view raw, char* out) {
  std::size_t i = 0;
  for (std::size_t escape; (escape = raw.find('\\', i)) != std::string_view::npos;) {
    std::memcpy(out, raw.data() + i, escape - i);
    out += escape - i;
    if (escape + 1 == raw.size()) return nullptr;
    i = escape + 2;
    switch (raw[escape + 1]) {
      case '"':
      case '\\':
      case '/':
        *out++ = raw[escape + 1];
        continue;
      case 'b':
        *out++ = '\b';
        continue;
      case 'f':
        *out++ = '\f';
        continue;
      case 'n':
        *out++ = '\n';
        continue;
      case 'r':
        *out++ = '\r';
        continue;
      case 't':
        *out++ = '\t';
        continue;
      case 'u':
        break;
      default:
        return nullptr;
    }
    const int unit = hexValue(raw, i);
    if (unit < 0) return nullptr;
    i += 4;
    char32_t rune = static_cast<char32_t>(unit);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return nullptr;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = raw.substr(i, 2) == "\\u" ? hexValue(raw, i + 2) : -1;
      if (low < 0xDC00 || low > 0xDFFF) return nullptr;
      rune = 0x10000 + ((rune - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
      i += 6;
    }
    out = putUTF8(rune, out);
  }
  std::memcpy(out, raw.data() + i, raw.size() - i);
  return out + (raw.size() - i);
}

// The bytes of a string up to its closing quote, as written in the input.
struct RawString {
  std::size_t size = 0;
  bool escaped = false;
  bool plain = true;  // no escape and nothing that the writer escapes
};

// Reads up to the closing quote of the string that starts at `raw`, which lies before `end`,
// the NUL after the input. Empty for what no string of JSON holds: a control character (the
// NUL among them, so that a string left open ends there), a byte that does not start valid
// UTF-8, a backslash before one. Whether an escape is one is left to unescape.
std::optional<RawString> scanString(const char* raw, const char* end) {
  RawString string;
  for (std::size_t i = nextCareByteAhead(raw, 0);; i = nextCareByteAhead(raw, i)) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c == '"') {
      string.size = i;
      return string;
    }
    if (c == '\\') {
      // The backslash and the byte it escapes, which may be a quote or a backslash.
      const auto escaped = static_cast<unsigned char>(raw[i + 1]);
      if (escaped < 0x20 || escaped >= 0x80) return std::nullopt;
      string.escaped = true;
      string.plain = false;
      i += 2;
      continue;
    }
    if (c < 0x20) return std::nullopt;
    if (c < 0x80) {  // '<', '>' or '&'
      string.plain = false;
      ++i;
      continue;
    }
    // A run of characters from 0x80 on (a word in most scripts but Latin), each checked as
    // UTF-8 where it starts, without a scan between them.
    const std::string_view rest(raw, static_cast<std::size_t>(end - raw));
    do {
      const text::DecodedRune rune = text::decodeRune(rest, i);
      if (rune.rune == text::kInvalidRune) return std::nullopt;
      // The writer escapes U+2028, U+2029 and U+FFFD.
      if (rune.rune == 0x2028 || rune.rune == 0x2029 || rune.rune == 0xFFFD) string.plain = false;
      i += rune.size;
    } while (static_cast<unsigned char>(raw[i]) >= 0x80);
  }
}

// The values of the open containers, innermost last, and the key order of the last unsorted
// object at each depth; kept from one read to the next, so that their room is made once and
// the first row of a reply takes the order that the rows of the one before brought.
struct OpenValues {
  std::vector<Object::Member> members;
  std::vector<Value> elements;
  std::array<KeyOrderMemo, kOrderDepths> orders;
};

// Builds a Value from JSON text in one pass over its bytes, checking each as it goes. Any
// error declines. The input is followed by a NUL, which no token holds, so every step stops
// there without looking for the end, and by room that whole blocks of a scan and the literals
// may be read into.
class FastBuilder {
 public:
  FastBuilder(NumberMode mode, OpenValues& open, TextStorage& storage)
      : mode_(mode),
        storage_(storage),
        begin_(storage.input().data()),
        end_(begin_ + storage.input().size()),
        at_(begin_),
        members_(open.members),
        elements_(open.elements),
        orders_(open.orders) {
    assert(*end_ == '\0' && storage.readable() >= storage.input().size() + kFastReadPadding);
    // A read that declined may have left some.
    members_.clear();
    elements_.clear();
  }

  // The object or array that the input starts with, after white space.
  bool root(Value& out) {
    skipSpace();
    return startsContainer() && container(out, 0);
  }

  // The bytes up to the end of the value that root read.
  std::size_t consumed() const { return static_cast<std::size_t>(at_ - begin_); }

 private:
  void skipSpace() {
    while (isJsonSpace(*at_)) ++at_;
  }

  bool startsContainer() const { return *at_ == '{' || *at_ == '['; }

  // Steps over `c` when it comes next.
  bool skip(char c) {
    if (*at_ != c) return false;
    ++at_;
    return true;
  }

  // After a member or an element: whether another follows (a comma) or the container closes
  // with `close`; false for anything else.
  bool separator(char close, bool& more) {
    skipSpace();
    if (skip(',')) {
      skipSpace();
      more = true;
      return true;
    }
    more = false;
    return skip(close);
  }

  bool container(Value& out, std::size_t depth) {
    if (depth >= kMaxFastDepth) return false;
    return *at_ == '{' ? object(out, depth) : array(out, depth);
  }

  // An object whose keys come as those of the last unsorted object at its depth did (the
  // rows of a reply) is built with each member in its place in key order; at the first key
  // that differs, the members placed go to the stack of open members, which any other object
  // is built on and then sorted.
  bool object(Value& out, std::size_t depth) {
    ++at_;
    skipSpace();
    KeyOrderMemo& order = orderAt(depth);
    // Room for the members is made at the first key that matches, and only for the size of a
    // row: a large object must not make every small one after it make as much room.
    std::vector<Object::Member> placed;
    bool placing =
        depth + 1 < kOrderDepths && order.placeable() > 0 && order.placeable() <= kMaxPlacedMembers;
    std::uint32_t count = 0;
    const std::size_t mark = members_.size();
    const auto unplace = [&] {
      for (std::uint32_t i = 0; i < count; ++i) {
        members_.push_back(std::move(placed[order.slotOf(i)]));
      }
      placing = false;
    };
    for (bool more = !skip('}'); more;) {
      if (!skip('"')) return false;
      std::optional<Text> key = placing ? knownKey(order.keyAt(count)) : std::nullopt;
      std::uint32_t slot = key ? order.slotOf(count) : KeyOrderMemo::kNoSlot;
      if (!key) {
        key = string();
        if (!key) return false;
        if (placing) slot = order.slotFor(count, *key);
      }
      skipSpace();
      if (!skip(':')) return false;
      skipSpace();
      if (placing && slot != KeyOrderMemo::kNoSlot) {
        if (count == 0) placed = std::vector<Object::Member>(order.placeable());
        ++count;
        placed[slot].first = std::move(*key);
        // `placed` stays where it is while the value is read.
        if (!value(placed[slot].second, depth)) return false;
      } else {
        if (placing) unplace();
        ++count;
        const std::size_t index = members_.size();
        members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(*key)),
                              std::forward_as_tuple());
        if (!memberValue(index, depth)) return false;
      }
      if (!separator('}', more)) return false;
    }
    if (placing && count > 0 && count == placed.size()) {
      emit(out, Object::inKeyOrder(std::move(placed)));
      return true;
    }
    if (placing) unplace();
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(mark);
    emit(out, Object::fromMembers(std::span(first, members_.end()), order));
    members_.erase(first, members_.end());
    return true;
  }

  // The key after the opening quote when its bytes up to the closing quote are those of
  // `expected`, a plain key: then no escape can hide among them and it is that key, borrowed
  // from the input without a scan. Empty otherwise, the cursor left where it was.
  std::optional<Text> knownKey(const Text* expected) {
    if (!expected || !expected->plain()) return std::nullopt;
    const std::size_t size = expected->size();
    if (static_cast<std::size_t>(end_ - at_) <= size || compareKeys({at_, size}, *expected) != 0 ||
        at_[size] != '"') {
      return std::nullopt;
    }
    Text key = Text::borrow({at_, size}, Text::Form::plain);
    at_ += size + 1;
    return key;
  }

  // Each depth up to the last keeps its own memo, so that an object's members are placed by
  // the memo that no object inside it changes; deeper ones share the last and are not placed.
  KeyOrderMemo& orderAt(std::size_t depth) {
    return orders_[depth < kOrderDepths ? depth : kOrderDepths - 1];
  }

  bool array(Value& out, std::size_t depth) {
    ++at_;
    skipSpace();
    const std::size_t mark = elements_.size();
    for (bool more = !skip(']'); more;) {
      if (startsContainer()) {
        // A nested container may move the elements, so it is built aside.
        Value value;
        if (!container(value, depth + 1)) return false;
        elements_.push_back(std::move(value));
      } else if (!scalar(elements_.emplace_back())) {
        return false;
      }
      if (!separator(']', more)) return false;
    }
    const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(mark);
    emit(out, Array(std::make_move_iterator(first), std::make_move_iterator(elements_.end())));
    elements_.erase(first, elements_.end());
    return true;
  }

  // A value into a slot that stays in place while it is read.
  bool value(Value& slot, std::size_t depth) {
    return startsContainer() ? container(slot, depth + 1) : scalar(slot);
  }

  // The value of the open member at `index`: a nested container may move the members, so its
  // slot is found again by index.
  bool memberValue(std::size_t index, std::size_t depth) {
    if (!startsContainer()) return scalar(members_[index].second);
    Value value;
    if (!container(value, depth + 1)) return false;
    emit(members_[index].second, std::move(value));
    return true;
  }

  // Builds the value in its slot, which holds null: assigning a temporary would cost a move and
  // a destruction per value. Null owns nothing, so the slot is built over without destroying it.
  template <class... Args>
  static void emit(Value& slot, Args&&... args) {
    static_assert(std::is_nothrow_constructible_v<Value, Args&&...>);
    assert(slot.isNull());
    std::construct_at(&slot, std::forward<Args>(args)...);
  }

  bool scalar(Value& out) {
    switch (*at_) {
      case '"': {
        ++at_;
        std::optional<Text> text = string();
        if (!text) return false;
        emit(out, std::move(*text));
        return true;
      }
      case 't':
      case 'f': {
        const bool b = *at_ == 't';
        if (!literal(b ? "true" : "false")) return false;
        emit(out, b);
        return true;
      }
      case 'n':
        return literal("null");  // the slot holds null already
      default:
        return number(out);
    }
  }

  // Steps over `word` when it comes next. The NUL after the input differs from each of its
  // letters, so a comparison reads no further than the room past the end.
  bool literal(std::string_view word) {
    if (std::memcmp(at_, word.data(), word.size()) != 0) return false;
    at_ += word.size();
    return true;
  }

  // The string or key after the opening quote: borrowed from the input when it holds no escape,
  // else unescaped into the storage; the cursor then stands after its closing quote. Empty when
  // the event reader is to read it.
  std::optional<Text> string() {
    const char* raw = at_;
    const std::optional<RawString> string = scanString(raw, end_);
    if (!string) return std::nullopt;
    at_ = raw + string->size + 1;
    const std::string_view text(raw, string->size);
    if (!string->escaped) {
      return Text::borrow(text, string->plain ? Text::Form::plain : Text::Form::validUTF8);
    }
    char* out = storage_.extend(text.size());
    const char* outEnd = unescape(text, out);
    if (!outEnd) return std::nullopt;
    return Text::borrow({out, static_cast<std::size_t>(outEnd - out)}, Text::Form::validUTF8);
  }

  // A number in the grammar of JSON, its text kept or read as a double.
  bool number(Value& out) {
    const char* start = at_;
    const auto digits = [this] {
      const char* first = at_;
      while (isDigit(*at_)) ++at_;
      return static_cast<std::size_t>(at_ - first);
    };
    skip('-');
    if (!skip('0') && digits() == 0) return false;
    if (skip('.') && digits() == 0) return false;
    if (skip('e') || skip('E')) {
      if (!skip('+')) skip('-');
      const std::size_t exponent = digits();
      if (exponent == 0 || exponent > kMaxExponentDigits) return false;
    }
    const std::string_view text(start, static_cast<std::size_t>(at_ - start));
    if (mode_ == NumberMode::keepText) {
      emit(out, NumberText{Text::borrow(text, Text::Form::plain)});
      return true;
    }
    // The event reader reports a number beyond the float range.
    const std::optional<double> d = parseDouble(text);
    if (!d || !std::isfinite(*d)) return false;
    emit(out, *d);
    return true;
  }

  NumberMode mode_;
  TextStorage& storage_;
  const char* begin_;
  const char* end_;
  const char* at_;
  std::vector<Object::Member>& members_;
  std::vector<Value>& elements_;
  std::array<KeyOrderMemo, kOrderDepths>& orders_;
};

std::optional<Document> readWith(OpenValues& open, TextStorage& storage, NumberMode mode) {
  Document read;
  FastBuilder builder(mode, open, storage);
  if (!builder.root(read.value)) return std::nullopt;
  read.consumed = builder.consumed();
  read.storage = std::move(storage);
  return read;
}

}  // namespace

std::optional<Document> readPrefixFast(TextStorage& storage, NumberMode mode) {
  if (storage.input().size() > kReusedCapacity) {
    OpenValues open;
    return readWith(open, storage, mode);
  }
  thread_local OpenValues open;
  return readWith(open, storage, mode);
}

std::optional<Document> readPrefixFast(std::string_view input, NumberMode mode) {
  TextStorage storage(input, kFastReadPadding);
  return readPrefixFast(storage, mode);
}

}  // namespace sondrel::json
