// The JSON value every layer passes around: null, boolean, number kept as its source text,
// 64-bit integer, 64-bit float, string, array, object. Objects hold one value per key and
// keep their members sorted by key (byte order), which is also the order they are written in.
// Strings, keys and number texts read from JSON borrow their bytes from the storage of the
// document they were read from (see json/reader.h); those built in memory own theirs.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sondrel::json {

class Value;

// The byte order of the words of type `Word` at `a` and at `b`, three-way: read as big-endian.
template <class Word>
int compareWords(const char* a, const char* b) {
  Word x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  if (x == y) return 0;
  if constexpr (std::endian::native == std::endian::little) {
    x = std::byteswap(x);
    y = std::byteswap(y);
  }
  return x < y ? -1 : 1;
}

// The byte order of the `n` bytes at `a` and at `b`, `Word` being at most `n` bytes wide: a word
// at a time, the last overlapping the one before.
template <class Word>
int compareByWords(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + sizeof(Word) <= n; i += sizeof(Word)) {
    if (const int order = compareWords<Word>(a + i, b + i)) return order;
  }
  return i < n ? compareWords<Word>(a + n - sizeof(Word), b + n - sizeof(Word)) : 0;
}

// Byte order of object keys, three-way. Keys are short and are compared most often with keys
// equal to them (the rows of a reply share theirs), so they are compared a word at a time.
inline int compareKeys(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  int order = 0;
  if (common >= 8) {
    order = compareByWords<std::uint64_t>(a.data(), b.data(), common);
  } else if (common >= 4) {
    order = compareByWords<std::uint32_t>(a.data(), b.data(), common);
  } else {
    for (std::size_t i = 0; i < common; ++i) {
      if (a[i] != b[i]) {
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
      }
    }
  }
  if (order != 0) return order;
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

using Array = std::vector<Value>;

// The bytes of a string, key or number text: owned, or borrowed from storage that outlives
// the text. A copy always owns its bytes, so that it may outlive what the original borrows
// from; a move keeps them where they are. What is known of the bytes lets JSON writing skip
// its checks.
class Text {
 public:
  enum class Form : std::uint8_t {
    unchecked,
    validUTF8,
    plain,  // valid UTF-8 that JSON writing copies as it is, without a byte to escape
  };

  Text() noexcept = default;
  Text(std::string_view s) : data_(copyOf(s)), size_(sizeOf(s)), owned_(!s.empty()) {}
  Text(const char* s) : Text(std::string_view(s)) {}
  Text(const std::string& s) : Text(std::string_view(s)) {}
  // Refers to `s`, which must stay in place and unchanged while this text or a move of it lives.
  static Text borrow(std::string_view s, Form form) noexcept {
    Text text;
    text.data_ = s.data();
    text.size_ = static_cast<std::uint32_t>(s.size());
    text.form_ = form;
    return text;
  }

  Text(const Text& other) : Text(other.view()) { form_ = other.form_; }
  Text(Text&& other) noexcept
      : data_(other.data_), size_(other.size_), owned_(other.owned_), form_(other.form_) {
    other.owned_ = false;
  }
  Text& operator=(const Text& other) { return *this = Text(other); }
  Text& operator=(Text&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(owned_, other.owned_);
    std::swap(form_, other.form_);
    return *this;
  }
  ~Text() {
    if (owned_) delete[] data_;
  }

  std::string_view view() const noexcept { return {data_, size_}; }
  operator std::string_view() const noexcept { return view(); }
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  Form form() const noexcept { return form_; }
  bool plain() const noexcept { return form_ == Form::plain; }
  // Whether the bytes are the text's own copy, freed with it.
  bool ownsBytes() const noexcept { return owned_; }

  friend bool operator==(const Text& a, const Text& b) noexcept { return a.view() == b.view(); }
  friend std::ostream& operator<<(std::ostream& out, const Text& text) {
    return out << text.view();
  }
  // A template, so that a literal compares without becoming a Text first.
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  friend bool operator==(const Text& a, const S& b) noexcept {
    return a.view() == std::string_view(b);
  }

 private:
  static const char* copyOf(std::string_view s);
  static std::uint32_t sizeOf(std::string_view s);

  const char* data_ = "";  // never null, so that even an empty text can be copied from
  std::uint32_t size_ = 0;
  bool owned_ = false;
  Form form_ = Form::unchecked;
};

// A number as it appeared in the input, written back byte for byte.
struct NumberText {
  Text text;
  friend bool operator==(const NumberText&, const NumberText&) = default;
};

// The member order of the last object whose keys arrived out of order. The rows of a reply
// bring the same keys in the same order, so each row after the first is checked against it
// in one pass instead of sorted, or built with each member straight in its place.
class KeyOrderMemo {
 public:
  static constexpr std::uint32_t kNoSlot = ~std::uint32_t{0};

  // The members of that object when it kept each one (no key repeated), else 0.
  std::uint32_t placeable() const { return static_cast<std::uint32_t>(slots_.size()); }
  // The place in key order of the member at input position `i` when its key is the one that
  // came there in that object, else kNoSlot; `i` is below placeable() or the answer is kNoSlot.
  std::uint32_t slotFor(std::uint32_t i, std::string_view key) const {
    return i < slots_.size() && compareKeys(keys_[i], key) == 0 ? slots_[i] : kNoSlot;
  }
  // The place of the member at input position `i`, which slotFor has found.
  std::uint32_t slotOf(std::uint32_t i) const { return slots_[i]; }
  // The key that came at input position `i` in that object, or nullptr past its members.
  const Text* keyAt(std::uint32_t i) const { return i < slots_.size() ? &keys_[i] : nullptr; }

 private:
  friend class Object;
  std::vector<Text> keys_;            // in input order
  std::vector<std::uint32_t> kept_;   // input positions of the members kept, in key order
  std::vector<std::uint32_t> slots_;  // place of each input position in key order, all kept
};

class Object {
 public:
  using Member = std::pair<Text, Value>;
  using const_iterator = std::vector<Member>::const_iterator;

  Object() = default;
  // Builds an object from members in input order; when a key repeats, the later value wins.
  static Object fromMembers(std::vector<Member> members);
  // The same, moving the members out of the span; `memo` carries the order from one object
  // to the next.
  static Object fromMembers(std::span<Member> members, KeyOrderMemo& memo);
  // Takes members already in key order with no key repeated, as a memo placed them.
  static Object inKeyOrder(std::vector<Member> members) noexcept;

  const Value* find(std::string_view key) const;
  // Inserts the key, or replaces its value when present.
  void set(std::string_view key, Value value);

  Value* find(std::string_view key);

  const_iterator begin() const;
  const_iterator end() const;
  std::size_t size() const;
  bool empty() const;

  // Calls `f(Value&)` for each member in key order; the keys stay as they are.
  template <class F>
  void forEachValue(F&& f);

  friend bool operator==(const Object&, const Object&);

 private:
  friend class Value;
  // Moves the members at the positions `kept` (in key order, keys unique) into this object.
  void takeInOrder(std::span<Member> members, std::span<const std::uint32_t> kept);

  std::vector<Member> members_;  // sorted by key, keys unique
};

class Value {
 public:
  enum class Kind { null, boolean, numberText, integer, floatingPoint, string, array, object };

  Value() noexcept : held() {}
  Value(std::nullptr_t) noexcept : held() {}
  Value(bool b) noexcept : held(b) {}
  Value(int i) noexcept : held(std::int64_t{i}) {}
  Value(std::int64_t i) noexcept : held(i) {}
  Value(double d) noexcept : held(d) {}
  Value(const char* s) : held(Text(s)) {}
  Value(std::string_view s) : held(Text(s)) {}
  Value(const std::string& s) : held(Text(s)) {}
  Value(Text s) noexcept : held(std::move(s)) {}
  Value(NumberText n) noexcept : held(std::move(n)) {}
  Value(Array a) noexcept : held(std::move(a)) {}
  Value(Object o) noexcept : held(std::move(o)) {}

  // Copying and destruction switch from recursion to an explicit list below a fixed depth,
  // so any nesting depth is safe.
  Value(const Value& other);
  Value(Value&& other) noexcept : held(std::move(other.held)) {}
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    held = std::move(other.held);
    return *this;
  }
  ~Value() {
    if (hasChildren()) destroyChildren();
    if (!ownsNothing()) std::destroy_at(&held);
  }

  Kind kind() const { return static_cast<Kind>(held.index()); }
  bool isNull() const { return kind() == Kind::null; }

  // Each returns the held value when the kind matches, else nullptr.
  const bool* getBool() const { return std::get_if<bool>(&held); }
  const NumberText* getNumberText() const { return std::get_if<NumberText>(&held); }
  const std::int64_t* getInt() const { return std::get_if<std::int64_t>(&held); }
  const double* getDouble() const { return std::get_if<double>(&held); }
  const Text* getString() const { return std::get_if<Text>(&held); }
  const Array* getArray() const { return std::get_if<Array>(&held); }
  const Object* getObject() const { return std::get_if<Object>(&held); }
  Array* getArray() { return std::get_if<Array>(&held); }
  Object* getObject() { return std::get_if<Object>(&held); }

  // Compares without recursion; numbers of different kinds never compare equal.
  friend bool operator==(const Value&, const Value&);

 private:
  bool hasChildren() const {
    if (const Array* a = getArray()) return !a->empty();
    if (const Object* o = getObject()) return !o->empty();
    return false;
  }
  // Whether destroying the held value would free nothing: a scalar, a borrowed text, or a
  // container without room of its own (moved from, or never filled). Such a value is left as
  // it is, which spares the variant's dispatch for most of a document's values.
  bool ownsNothing() const {
    switch (kind()) {
      case Kind::numberText:
        return !getNumberText()->text.ownsBytes();
      case Kind::string:
        return !getString()->ownsBytes();
      case Kind::array:
        return getArray()->capacity() == 0;
      case Kind::object:
        return getObject()->members_.capacity() == 0;
      default:
        return true;
    }
  }
  void destroyChildren();
  void moveChildrenTo(std::vector<Value>& pending);
  void copyOneLevel(const Value& from, std::vector<std::pair<Value*, const Value*>>& pending);

  // Alternative order matches Kind. In an anonymous union (whose member is named as a public
  // one), so that the destructor decides whether the variant's own runs.
  union {
    std::variant<std::nullptr_t, bool, NumberText, std::int64_t, double, Text, Array, Object> held;
  };
};

// Defined once Value is complete: clang instantiates these members eagerly.
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }

template <class F>
void Object::forEachValue(F&& f) {
  for (Member& member : members_) f(member.second);
}

}  // namespace sondrel::json
