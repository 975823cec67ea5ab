#include "json/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/written.h"

namespace sondrel::json {
namespace {

TEST(ObjectTest, FromMembersSortsAndLaterDuplicateWins) {
  const Object o = Object::fromMembers(
      {{"b", 1}, {"a", "first"}, {"c", true}, {"a", "second"}, {"b", 2}, {"a", "third"}});
  EXPECT_EQ(written(o), R"({"a":"third","b":2,"c":true})");
  ASSERT_NE(o.find("a"), nullptr);
  EXPECT_EQ(*o.find("a"), Value("third"));
  EXPECT_EQ(o.find("A"), nullptr);
  EXPECT_EQ(o.find(""), nullptr);
}

// Keys are compared a word at a time: the order must be the bytes' order, unsigned, wherever
// two keys first differ and whatever their lengths.
TEST(ObjectTest, KeysCompareInUnsignedByteOrder) {
  const char alphabet[] = {'a', 'b', '\x7f', '\x80', '\xff'};
  std::uint32_t state = 11;
  const auto next = [&state](std::uint32_t bound) {
    state = state * 1103515245 + 12345;
    return (state >> 16) % bound;
  };
  const auto sign = [](int order) { return (order > 0) - (order < 0); };
  for (int round = 0; round < 20000; ++round) {
    std::string a;
    for (std::uint32_t n = next(20); n > 0; --n) a += alphabet[next(sizeof alphabet)];
    // Mostly the same key with a change somewhere, as rows of one reply have.
    std::string b = a.substr(0, next(static_cast<std::uint32_t>(a.size()) + 1));
    for (std::uint32_t n = next(3) == 0 ? next(20) : 0; n > 0; --n) {
      b += alphabet[next(sizeof alphabet)];
    }
    if (next(2) == 0) b += a.substr(b.size() < a.size() ? b.size() : a.size());
    EXPECT_EQ(sign(compareKeys(a, b)), sign(std::string_view(a).compare(b))) << a << " / " << b;
  }
}

TEST(ObjectTest, SetInsertsInOrderOrReplaces) {
  Object o;
  o.set("m", 1);
  o.set("z", 2);
  o.set("a", 3);
  o.set("m", "new");
  EXPECT_EQ(written(o), R"({"a":3,"m":"new","z":2})");
}

TEST(ValueTest, EqualityTellsKindsAndMembersApart) {
  struct Case {
    Value a, b;
    bool equal;
  };
  const Case cases[] = {
      {Value(NumberText{"1"}), Value(1), false},
      {Value(1), Value(1.0), false},
      {Value(NumberText{"1.0"}), Value(NumberText{"1.0"}), true},
      {Value(NumberText{"1.0"}), Value(NumberText{"1"}), false},
      {Value(Array{1, "x"}), Value(Array{1, "x"}), true},
      {Value(Array{1, "x"}), Value(Array{1}), false},
      {Value(Object::fromMembers({{"a", 1}})), Value(Object::fromMembers({{"b", 1}})), false},
      {Value(Object::fromMembers({{"a", Array{nullptr}}})),
       Value(Object::fromMembers({{"a", Array{nullptr}}})), true},
      {Value(Object::fromMembers({{"a", Array{nullptr}}})),
       Value(Object::fromMembers({{"a", Array{false}}})), false},
      {Value(), Value(false), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << written(c.a) << " vs " << written(c.b);
  }
}

// Nesting as deep as the reader accepts must not exhaust the stack when a value is read,
// copied, compared, written or destroyed.
TEST(ValueTest, DeepNestingIsSafeEverywhere) {
  constexpr std::size_t kDepth = kMaxDepth;
  std::string text;
  for (std::size_t i = 0; i < kDepth; ++i) text += i % 2 ? R"({"k":)" : "[";
  text += "1";
  for (std::size_t i = kDepth; i-- > 0;) text += i % 2 ? "}" : "]";

  auto read1 = read(text, NumberMode::keepText);
  ASSERT_TRUE(read1.has_value()) << read1.error().message();
  const Value copy = read1->value;
  EXPECT_TRUE(copy == read1->value);
  EXPECT_EQ(written(copy), text);

  // A difference at the bottom is found.
  std::string other = text;
  other[other.find('1')] = '2';
  auto read2 = read(other, NumberMode::keepText);
  ASSERT_TRUE(read2.has_value()) << read2.error().message();
  EXPECT_FALSE(read2->value == copy);
}

// A copy of a value read from JSON owns its texts, so that it outlives the document it came
// from; the document's own texts borrow.
TEST(ValueTest, CopiesOutliveTheDocument) {
  std::optional<Value> copy;
  const char* borrowedFrom = nullptr;
  {
    auto read1 = read(R"({"key":["text",1.50,"esc\"aped"]})", NumberMode::keepText);
    ASSERT_TRUE(read1.has_value());
    const std::string_view input = read1->storage.input();
    borrowedFrom = read1->value.getObject()->begin()->first.data();
    EXPECT_TRUE(borrowedFrom >= input.data() && borrowedFrom < input.data() + input.size());
    copy = read1->value;
  }
  EXPECT_NE(copy->getObject()->begin()->first.data(), borrowedFrom);
  EXPECT_EQ(written(*copy), R"({"key":["text",1.50,"esc\"aped"]})");
}

}  // namespace
}  // namespace sondrel::json
