#include "json/fast_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "json/written.h"

namespace sondrel::json {
namespace {

constexpr NumberMode kModes[] = {NumberMode::keepText, NumberMode::float64};

// Text the fast path reads must come out as the event reader reads it: the same value, the
// same end.
TEST(FastReaderTest, ReadsAsTheEventReaderDoes) {
  const std::string_view inputs[] = {
      R"({"zeta":[1,2],"alpha":{"b":1.50}})",
      " [1e2, -3, 0.0, 1E+2, -0, 18446744073709551616, 9007199254740993, 1e-400] \n",
      R"({"a":1,"a":{"x":null},"b":[true,false]})",
      R"(["\u00e9\ud83d\ude00", "\"\\\/\b\f\n\r\t", "\u0000", "日本"])",
      R"({"":"","k":{},"l":[],"\u00e9":"key escaped"})",
      R"([{"b":1,"a":2,"b":3},{"b":4,"a":5,"b":6},{"b":7,"a":8},{"c":1,"a":2,"b":3}])",
      // Rows built in place by the key order of the row before, and rows that leave it: a key
      // more, one fewer, another order, a key changed, a key repeated, an empty row.
      R"([{"b":1,"a":2},{"b":3,"a":4},{"b":5,"a":6,"c":7},{"b":8},{"b":9,"a":10},{"a":11,"b":12},)"
      R"({"b":13,"c":14},{"b":15,"a":16},{"b":17,"b":18},{"b":19,"a":20},{},{"b":21,"a":22}])",
      // Keys whose first bytes are those of the key that came there in the row before, keys
      // that unescape to it, and keys that are not plain.
      R"([{"b":1,"a":2},{"bc":3,"a":4},{"b":5,"a":6},{"\u0062":7,"a":8},{"b":9,"ab":10},)"
      R"({"<k":1,"b":2},{"<k":3,"b":4},{"b\"":5,"a":6},{"b\"":7,"a":8}])",
      // Rows one level deeper, each with an unsorted object inside whose keys change.
      R"({"results":[{"u":1,"t":{"y":1,"x":2}},{"u":2,"t":{"q":1,"p":2}},{"u":3,"t":{"y":3,"x":4}},)"
      R"({"u":4,"t":{"y":5,"x":6,"w":{"k":1,"j":2}}}],"query":"q"})",
      R"([[[[[[]]]]],{"deep":{"er":[{"est":null}]}}])",
      R"({"query":"x","results":[]}  {"another":"document"})",
      // What follows the value is not read, whatever it holds.
      "[{}] [1",
      "{\"a\":[]}\n\xff",
      // Escapes on either side of the scan's block edges, and a backslash just before the end.
      R"(["0123456789abcd\"efghijklmnopq\\rstuvwxyz0123456789ABCDEFGHIJKLMNOPQRS\u00e9", "x\\"])",
      R"({"0123456789abcdef0123456789abcde\n":"\\","\\":"\/"})",
      // Escaped quotes and backslashes after the first byte that keeps a string from being plain.
      R"(["a<b \"q\" \\", "&\\\"\"", "<\u0041\\\\", "\u00e9 \"<\""])",
      // The characters from 0x80 on that are escaped, and neighbours that share first bytes.
      "[\"\xe2\x80\xa8 \xe2\x80\x99 \xe2\x80\xa9\", \"\xef\xbf\xbd\xef\xbb\xbf<b>\","
      " \"0123456789abcdef0123456789abcd\xe2\x80\xa8\"]",
  };
  for (const std::string_view input : inputs) {
    for (const NumberMode mode : kModes) {
      const auto fast = readPrefixFast(input, mode);
      ASSERT_TRUE(fast.has_value()) << input;
      const auto events = readPrefixByEvents(input, mode);
      ASSERT_TRUE(events.has_value()) << input << ": " << events.error().message();
      EXPECT_EQ(written(fast->value), written(events->value)) << input;
      EXPECT_TRUE(fast->value == events->value) << input;
      EXPECT_EQ(fast->consumed, events->consumed) << input;
    }
  }
}

// Rows too large to be built in place (and the small rows after them, which must not make
// room for as many members) read as the event reader reads them.
TEST(FastReaderTest, RowsOfManyMembersReadAlike) {
  std::string row = "{";
  for (int i = 99; i >= 0; --i) row += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  row.back() = '}';
  const std::string input = "[" + row + "," + row + R"(,{"k99":1},{"k99":2,"k98":3},)" + row + "]";
  const auto fast = readPrefixFast(input, NumberMode::keepText);
  ASSERT_TRUE(fast.has_value());
  const auto events = readPrefixByEvents(input, NumberMode::keepText);
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(written(fast->value), written(events->value));
}

// What the fast path would read otherwise, or is no JSON, is left to the event reader.
TEST(FastReaderTest, DeclinesWhatItWouldNotReadAlike) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  using std::string_view_literals::operator""sv;
  const std::string_view inputs[] = {
      "[\"caf\xe9\"]",           // invalid UTF-8, kept and written as \ufffd
      "{\"caf\xe9\":1}",         // the same in a key
      "[\"\xc0\xaf\"]",          // an overlong form
      "[\"\xed\xa0\x80\"]",      // a surrogate written as UTF-8
      "[\"\xf4\x90\x80\x80\"]",  // beyond U+10FFFF
      "[\"\xe6\x97",             // a character cut by the end of the input
      "[\"a\0b\"]"sv,            // a NUL inside a string
      R"(["\ud83d"])",           // lone high surrogate
      R"(["\ude00 x"])",         // lone low surrogate
      R"(["\ud83d\u0041"])",     // high surrogate before a non-surrogate
      deep,                      // deeper than the fast path goes
      "\"a string\"",            // a document that is not an object or array
      "12",
      "[01]",  // numbers outside the grammar
      "[1.]",
      "[-]",
      "[1e]",
      "[.5]",
      "[1x]",
      "[+1]",
      "[1e0000000001]",  // an exponent as long as one boost::json refuses
      "[1,]",
      R"({"a" 1})",
      R"({"a":1,})",
      R"({"a":1)",
      "[",
      "[[1]",
      R"({"a":[1])",
      R"({"a":{"b":1})",
      "[{}",
      "[\"tab\there\"]",  // a control character inside a string
      "[\"\\q\"]",        // escapes that are none
      "[\"\\u12\"]",
      "[tru]",
      "[nul]",
      "\xef\xbb\xbf[]",  // a byte order mark
      "",
      // A backslash before a character from 0x80 on: no escape, and the scan must still stop
      // at the closing quote rather than run past the end of the text (found by fuzzing).
      "{\"[udc0u0\\\xcd\x93\":}",
      "[\"\\\xe6\x97\xa5\"]",
  };
  for (const std::string_view input : inputs) {
    for (const NumberMode mode : kModes) {
      EXPECT_FALSE(readPrefixFast(input, mode).has_value()) << input;
    }
  }
  // The event reader reports a number beyond the float range when numbers are read as floats.
  EXPECT_TRUE(readPrefixFast("[1e400]", NumberMode::keepText).has_value());
  EXPECT_FALSE(readPrefixFast("[1e400]", NumberMode::float64).has_value());
}

// Every cut of a document reads as the event reader reads it, or is declined: the end of the
// input may fall inside any token.
TEST(FastReaderTest, CutDocumentsReadAlikeOrDecline) {
  const std::string_view document =
      R"({"a":[1,{"b":[[],{}],"c":"x\"y"},[2.5e1,[true]]],"d":{"e":{"f":null}}} [0])";
  for (std::size_t cut = 0; cut <= document.size(); ++cut) {
    const std::string_view input = document.substr(0, cut);
    const auto fast = readPrefixFast(input, NumberMode::keepText);
    if (!fast) continue;
    const auto events = readPrefixByEvents(input, NumberMode::keepText);
    ASSERT_TRUE(events.has_value()) << input;
    EXPECT_TRUE(fast->value == events->value) << input;
    EXPECT_EQ(fast->consumed, events->consumed) << input;
  }
}

// A buffer with room past its end is read in place, and its texts borrow from it; what lies in
// the room is no part of it.
TEST(FastReaderTest, ReadsInPlaceWithoutLookingPastTheEnd) {
  const std::string_view document = R"({"a":[1,"two",{"b":null}]})";
  // Cut after the last bracket, after the key, and inside a string that the room's quotes
  // would close.
  for (const std::size_t cut :
       {document.size(), document.size() - 1, std::size_t{5}, document.find("two") + 2}) {
    std::string buffer(document.size() + 100, '"');
    buffer.replace(0, document.size(), document);
    buffer.resize(cut);  // keeps the quotes after the end, but one
    const char* const bytes = buffer.data();
    TextStorage storage(std::move(buffer), kFastReadPadding);
    ASSERT_EQ(storage.input().data(), bytes);
    const auto events = readPrefixByEvents(storage.input(), NumberMode::keepText);
    const auto inPlace = readPrefixFast(storage, NumberMode::keepText);
    ASSERT_EQ(inPlace.has_value(), cut == document.size()) << cut;
    if (inPlace) {
      EXPECT_TRUE(inPlace->value == events->value);
      const Text& two = *(*inPlace->value.getObject()->find("a")->getArray())[1].getString();
      EXPECT_GE(two.data(), bytes);
      EXPECT_LT(two.data(), bytes + cut);
    }
  }
}

// Replies larger than the reused room take a workspace of their own and read the same.
TEST(FastReaderTest, LargeInputReadsAsSmallOnes) {
  std::string large = "[";
  for (int i = 0; i < 40000; ++i) large += R"({"title":"t","score":1.5},)";
  large += "null]";
  const auto fast = readPrefixFast(large, NumberMode::keepText);
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(fast->consumed, large.size());
  EXPECT_EQ(fast->value.getArray()->size(), 40001u);
  EXPECT_TRUE(readPrefixFast("[{\"small\":true}]", NumberMode::keepText).has_value());
}

// The reader marks the strings and keys that the writer may copy as they are: each writes as
// the same text built in memory does, whatever it holds and wherever in a block it lies.
TEST(FastReaderTest, TextsMarkedPlainWriteAsTheirCopiesInMemory) {
  const std::string_view specials[] = {"",
                                       "<",
                                       ">",
                                       "&",
                                       "\x7f",
                                       "é",
                                       "😀",
                                       "/",
                                       "\\\\",
                                       "\xef\xbf\xbd",
                                       "\xe2\x80\xa8",
                                       "\xe2\x80\xa9"};
  for (std::size_t offset = 0; offset < 70; ++offset) {
    for (const std::string_view special : specials) {
      const std::string text = std::string(offset, 'a') + std::string(special) + "z";
      const std::string input = R"({")" + text + R"(":[")" + text + R"("]})";
      const auto fast = readPrefixFast(input, NumberMode::keepText);
      ASSERT_TRUE(fast.has_value()) << input;
      const auto& [key, value] = *fast->value.getObject()->begin();
      const std::string_view string = *(*value.getArray())[0].getString();
      Object inMemory;
      inMemory.set(key, Array{Value(string)});
      EXPECT_EQ(written(fast->value), written(Value(std::move(inMemory)))) << input;
    }
  }
}

}  // namespace
}  // namespace sondrel::json
