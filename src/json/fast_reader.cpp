#include "json/fast_reader.h"

#include <simdjson.h>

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

namespace sondrel::json {

namespace {

namespace od = simdjson::ondemand;

// Nesting beyond this is left to the event reader: each level is a frame of the recursion
// below, and simdjson's own limit is not much deeper.
constexpr std::size_t kMaxFastDepth = 512;
// Objects this deep and deeper share one memo of key order (see FastBuilder::object), and
// objects of more members than this are not built in place.
constexpr std::size_t kOrderDepths = 4;
constexpr std::uint32_t kMaxPlacedMembers = 64;
// Inputs up to this size reuse one parser per thread; larger ones get their own, freed after
// the read, so that a thread does not hold a rare large reply's room.
constexpr std::size_t kReusedCapacity = std::size_t{256} << 10;

constexpr std::size_t kMaxExponentDigits = 9;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number grammar of JSON: simdjson hands over a number's text without checking it. An
// exponent of more digits is left to the event reader.
bool isJsonNumber(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    // boost::json refuses an exponent beyond 32 bits; none this short comes near.
    if (!digits() || i - start > kMaxExponentDigits) return false;
  }
  return i == s.size();
}

static_assert(simdjson::SIMDJSON_PADDING <= kFastReadPadding);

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

// Reads up to the closing quote of the string that starts at `raw`. simdjson has checked the
// text as UTF-8 without control characters, so of the bytes from 0x80 on only the characters
// that the writer escapes all the same need a look; and once one byte shows that the string is
// not plain, only the quotes and backslashes that follow do.
RawString scanString(const char* raw) {
  RawString string;
  std::size_t i = nextCareByteAheadInString(raw, 0);
  for (;; i = nextCareByteAheadInString(raw, i)) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c == '"') {
      string.size = i;
      return string;
    }
    if (c == '\\') break;
    if (c < 0x80) {  // '<', '>' or '&'
      ++i;
      break;
    }
    const std::string_view rune(raw + i, c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2);
    i += rune.size();
    // U+FFFD, U+2028 and U+2029.
    if (rune == "\xEF\xBF\xBD" || rune == "\xE2\x80\xA8" || rune == "\xE2\x80\xA9") break;
  }
  string.plain = false;
  for (i = nextQuoteOrBackslashAhead(raw, i);; i = nextQuoteOrBackslashAhead(raw, i)) {
    if (raw[i] == '"') {
      string.size = i;
      return string;
    }
    string.escaped = true;
    // The backslash and the byte it escapes, which may be a quote. A byte from 0x80 on is no
    // escape (unescape refuses it) but the start of a character, read as one: skipping it
    // would read its last byte as a character's first and could step over the closing quote.
    i += static_cast<unsigned char>(raw[i + 1]) < 0x80 ? 2 : 1;
  }
}

// The string or key that starts after the opening quote at `raw - 1`: borrowed from the input
// when it holds no escape, else unescaped into `storage`. Empty when the event reader is to
// read it.
std::optional<Text> stringAt(const char* raw, TextStorage& storage) {
  const RawString string = scanString(raw);
  const std::string_view text(raw, string.size);
  if (!string.escaped) {
    return Text::borrow(text, string.plain ? Text::Form::plain : Text::Form::validUTF8);
  }
  char* out = storage.extend(text.size());
  const char* outEnd = unescape(text, out);
  if (!outEnd) return std::nullopt;
  return Text::borrow({out, static_cast<std::size_t>(outEnd - out)}, Text::Form::validUTF8);
}

std::string_view withoutTrailingSpace(std::string_view s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The values of the open containers, innermost last, and the key order of the last unsorted
// object at each depth; kept from one read to the next, so that their room is made once and
// the first row of a reply takes the order that the rows of the one before brought.
struct OpenValues {
  std::vector<Object::Member> members;
  std::vector<Value> elements;
  std::array<KeyOrderMemo, kOrderDepths> orders;
};

// Builds a Value from simdjson's on-demand iteration, visiting every value, which is what
// makes simdjson check the whole document. Any error declines.
class FastBuilder {
 public:
  FastBuilder(NumberMode mode, OpenValues& open, TextStorage& storage)
      : mode_(mode),
        storage_(storage),
        inputEnd_(storage.input().data() + storage.input().size()),
        members_(open.members),
        elements_(open.elements),
        orders_(open.orders) {
    // A read that declined may have left some.
    members_.clear();
    elements_.clear();
  }

  // `source` is a value or, for the root, the document: simdjson checks that a document's
  // last bracket closes its root only when the root is taken from the document itself.
  template <class Source>
  bool container(Source& source, od::json_type type, Value& out, std::size_t depth) {
    if (depth >= kMaxFastDepth) return false;
    return type == od::json_type::object ? object(source, out, depth) : array(source, out, depth);
  }

 private:
  // An object whose keys come as those of the last unsorted object at its depth did (the
  // rows of a reply) is built with each member in its place in key order; at the first key
  // that differs, the members placed go to the stack of open members, which any other object
  // is built on and then sorted.
  template <class Source>
  bool object(Source& source, Value& out, std::size_t depth) {
    od::object fields;
    if (source.get_object().get(fields)) return false;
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
    for (auto field : fields) {
      od::field member;
      if (std::move(field).get(member)) return false;
      const char* raw = member.key().raw();
      std::optional<Text> key = placing ? knownKeyAt(raw, order.keyAt(count)) : std::nullopt;
      std::uint32_t slot = key ? order.slotOf(count) : KeyOrderMemo::kNoSlot;
      if (!key) {
        key = stringAt(raw, storage_);
        if (!key) return false;
        if (placing) slot = order.slotFor(count, *key);
      }
      od::value child = std::move(member).value();
      if (placing) {
        if (slot != KeyOrderMemo::kNoSlot) {
          if (count == 0) placed = std::vector<Object::Member>(order.placeable());
          ++count;
          placed[slot].first = std::move(*key);
          // `placed` stays where it is while the value is read.
          if (!elementInto(child, placed[slot].second, depth)) return false;
          continue;
        }
        unplace();
      }
      ++count;
      const std::size_t index = members_.size();
      members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(*key)),
                            std::forward_as_tuple());
      // A nested container may move the members, so its slot is found again by index.
      if (!element(child, index, depth)) return false;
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

  // The key that starts after the opening quote at `raw - 1` when its bytes up to the closing
  // quote are those of `expected`, a plain key: then no escape can hide among them and it is
  // that key, borrowed from the input without a scan. Empty otherwise.
  std::optional<Text> knownKeyAt(const char* raw, const Text* expected) const {
    if (!expected || !expected->plain()) return std::nullopt;
    const std::size_t size = expected->size();
    if (static_cast<std::size_t>(inputEnd_ - raw) <= size ||
        compareKeys({raw, size}, *expected) != 0 || raw[size] != '"') {
      return std::nullopt;
    }
    return Text::borrow({raw, size}, Text::Form::plain);
  }

  // Each depth up to the last keeps its own memo, so that an object's members are placed by
  // the memo that no object inside it changes; deeper ones share the last and are not placed.
  KeyOrderMemo& orderAt(std::size_t depth) {
    return orders_[depth < kOrderDepths ? depth : kOrderDepths - 1];
  }

  template <class Source>
  bool array(Source& source, Value& out, std::size_t depth) {
    od::array elements;
    if (source.get_array().get(elements)) return false;
    const std::size_t mark = elements_.size();
    for (auto element : elements) {
      od::value child;
      od::json_type type;
      if (element.get(child) || child.type().get(type)) return false;
      if (!isContainer(type)) {
        if (!scalar(child, type, elements_.emplace_back())) return false;
        continue;
      }
      // A nested container may move the elements, so it is built aside.
      Value value;
      if (!container(child, type, value, depth + 1)) return false;
      elements_.push_back(std::move(value));
    }
    const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(mark);
    emit(out, Array(std::make_move_iterator(first), std::make_move_iterator(elements_.end())));
    elements_.erase(first, elements_.end());
    return true;
  }

  // A member's value into a slot that stays in place while it is read.
  bool elementInto(od::value child, Value& slot, std::size_t depth) {
    od::json_type type;
    if (child.type().get(type)) return false;
    return isContainer(type) ? container(child, type, slot, depth + 1) : scalar(child, type, slot);
  }

  bool element(od::value child, std::size_t index, std::size_t depth) {
    od::json_type type;
    if (child.type().get(type)) return false;
    if (!isContainer(type)) return scalar(child, type, members_[index].second);
    Value value;
    if (!container(child, type, value, depth + 1)) return false;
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

  static bool isContainer(od::json_type type) {
    return type == od::json_type::object || type == od::json_type::array;
  }

  bool scalar(od::value v, od::json_type type, Value& out) {
    switch (type) {
      case od::json_type::string: {
        od::raw_json_string raw;
        if (v.get_raw_json_string().get(raw)) return false;
        std::optional<Text> text = stringAt(raw.raw(), storage_);
        if (!text) return false;
        emit(out, std::move(*text));
        return true;
      }
      case od::json_type::number:
        return number(withoutTrailingSpace(v.raw_json_token()), out);
      case od::json_type::boolean: {
        bool b = false;
        if (v.get_bool().get(b)) return false;
        emit(out, b);
        return true;
      }
      case od::json_type::null: {
        bool null = false;
        if (v.is_null().get(null) || !null) return false;
        emit(out, nullptr);
        return true;
      }
      default:
        return false;
    }
  }

  bool number(std::string_view text, Value& out) {
    if (!isJsonNumber(text)) return false;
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
  const char* inputEnd_;
  std::vector<Object::Member>& members_;
  std::vector<Value>& elements_;
  std::array<KeyOrderMemo, kOrderDepths>& orders_;
};

// A parser and the values of the open containers, kept from one read to the next.
struct Workspace {
  od::parser parser;
  OpenValues open;
};

std::optional<Document> readWith(Workspace& workspace, TextStorage& storage, NumberMode mode) {
  const std::string_view input = storage.input();
  const simdjson::padded_string_view text(input, storage.readable());
  od::document document;
  od::json_type type;
  if (workspace.parser.iterate(text).get(document) || document.type().get(type) ||
      (type != od::json_type::object && type != od::json_type::array)) {
    return std::nullopt;
  }
  Document read;
  FastBuilder builder(mode, workspace.open, storage);
  if (!builder.container(document, type, read.value, 0)) return std::nullopt;
  // The next token, if any, starts after the value and the white space that follows it.
  const char* next = nullptr;
  const std::size_t rest = document.current_location().get(next)
                               ? input.size()
                               : static_cast<std::size_t>(next - text.data());
  read.consumed = withoutTrailingSpace(input.substr(0, rest)).size();
  read.storage = std::move(storage);
  return read;
}

}  // namespace

std::optional<Document> readPrefixFast(TextStorage& storage, NumberMode mode) {
  if (storage.input().size() > kReusedCapacity) {
    auto workspace = std::make_unique<Workspace>();
    return readWith(*workspace, storage, mode);
  }
  thread_local Workspace workspace;
  return readWith(workspace, storage, mode);
}

std::optional<Document> readPrefixFast(std::string_view input, NumberMode mode) {
  TextStorage storage(input, kFastReadPadding);
  return readPrefixFast(storage, mode);
}

}  // namespace sondrel::json
