/*
 * Exercises read, which wants the input to hold one value and nothing more, and readPrefix, which
 * stops after the first value and reports how far it got. Results are mostly compared through
 * written, so a row pins both what was read and how it is written back. The cases cover the two
 * number modes, error messages, the depth limit, and strings whose bytes or surrogate escapes are
 * not valid Unicode.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <utility>

#include "json/written.h"

namespace sondrel::json {
namespace {

// Byte for byte holds for numbers, where "1.50" and "1E+2" keep their spelling. Blanks are
// dropped, keys come out sorted, and escapes are normalised, so "\/" is written as a bare slash.
TEST(ReaderTest, KeepTextReadsBackByteForByte) {
  struct Case {
    std::string_view input, output;
  };
  // The last of repeated keys wins: {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}.
  const Case cases[] = {
      {R"({"zeta":[1,2],"alpha":{"b":1.50}})", R"({"alpha":{"b":1.50},"zeta":[1,2]})"},
      {" [1e2, -3, 0.0, 1E+2, -0, 18446744073709551616, 1e400] ",
       "[1e2,-3,0.0,1E+2,-0,18446744073709551616,1e400]"},
      {R"({"a":1,"a":{"x":null},"b":[true,false]})", R"({"a":{"x":null},"b":[true,false]})"},
      {R"(["\u00e9\ud83d\ude00", "\"\\\/\b\f\n\r\t"])", R"(["é😀","\"\\/\b\f\n\r\t"])"},
      {R"({"":"","k":{},"l":[]})", R"({"":"","k":{},"l":[]})"},
      // Rows out of order: the same keys with a repeat, fewer, more, as many in another order.
      {R"([{"b":1,"a":2,"b":3},{"b":4,"a":5,"b":6},{"b":7,"a":8},{"c":1,"a":2,"b":3},)"
       R"({"b":4,"c":5,"a":6}])",
       R"([{"a":2,"b":3},{"a":5,"b":6},{"a":8,"b":7},{"a":2,"b":3,"c":1},{"a":6,"b":4,"c":5}])"},
      {"null", "null"},
  };
  for (const Case& c : cases) {
    auto v = read(c.input, NumberMode::keepText);
    ASSERT_TRUE(v.has_value()) << c.input << ": " << v.error().message();
    EXPECT_EQ(written(v->value), c.output) << c.input;
  }
}

TEST(ReaderTest, Float64ModeRoundsCorrectlyAndRejectsOverflow) {
  struct Case {
    std::string_view input;
    double expected;
  };
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and rounds to the even one,
  // 9007199254740992. Too small a number is no error: "1e-400" reads as zero.
  const Case cases[] = {
      {"0.1", 0.1},
      {"2", 2.0},
      {"-0", -0.0},
      {"9007199254740993", 9007199254740992.0},
      {"18446744073709551616", 18446744073709551616.0},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"1e-400", 0.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const Case& c : cases) {
    auto v = read(c.input, NumberMode::float64);
    ASSERT_TRUE(v.has_value()) << c.input << ": " << v.error().message();
    ASSERT_NE(v->value.getDouble(), nullptr) << c.input;
    EXPECT_EQ(*v->value.getDouble(), c.expected) << c.input;
    // Needed for "-0", because EXPECT_EQ takes -0.0 and 0.0 as equal.
    EXPECT_EQ(std::signbit(*v->value.getDouble()), std::signbit(c.expected)) << c.input;
  }
  // Each number lies beyond the largest double, about 1.798e308. The nested ones show that an
  // overflow anywhere fails the whole read.
  for (std::string_view input : {"1e400", "[-1e309]", R"({"a":{"b":1.8e308}})"}) {
    auto v = read(input, NumberMode::float64);
    ASSERT_FALSE(v.has_value()) << input;
    // rfind with position 0 tests only the start of the message, so more text may follow it.
    EXPECT_EQ(v.error().message().rfind("number out of range", 0), 0u) << v.error().message();
  }
}

TEST(ReaderTest, ErrorsCarryTheReadersMessage) {
  struct Case {
    std::string_view input, message;
  };
  // Input that stops too early is told apart from input that is wrong: "nul" could still become
  // null, while in "[01]" no digit may follow the leading zero.
  const Case cases[] = {
      {"", "unexpected end of input"},
      {"  ", "unexpected end of input"},
      {R"({"a":[1,2)", "unexpected end of input"},
      {R"({"a")", "unexpected end of input"},
      {R"({"a" 1})", "syntax error"},
      {"[1,]", "syntax error"},
      {"[01]", "syntax error"},
      {"nul", "unexpected end of input"},
      {"[1] 2", "extra data after the value"},
      {"{} x", "extra data after the value"},
  };
  for (const Case& c : cases) {
    auto v = read(c.input, NumberMode::keepText);
    ASSERT_FALSE(v.has_value()) << c.input;
    EXPECT_EQ(v.error().message(), c.message) << c.input;
  }
}

TEST(ReaderTest, PrefixStopsAtTheEndOfTheFirstValue) {
  struct Case {
    std::string_view input, value;
    std::size_t consumed;
  };
  // The count includes blanks before the value but not those after it: " true\n" gives 1 + 4 = 5.
  // A number ends at the first character that cannot continue it, so "123abc" gives 3.
  const Case cases[] = {
      {R"({"query":"x","results":[]} trailing)", R"({"query":"x","results":[]})", 26},
      {"[1]  [2]", "[1]", 3},
      {"123abc", "123", 3},
      {" true\n", "true", 5},
  };
  for (const Case& c : cases) {
    auto prefix = readPrefix(c.input, NumberMode::keepText);
    ASSERT_TRUE(prefix.has_value()) << c.input << ": " << prefix.error().message();
    EXPECT_EQ(written(prefix->value), c.value);
    EXPECT_EQ(prefix->consumed, c.consumed) << c.input;
  }
  // Stopping early does not excuse an unfinished first value.
  auto cut = readPrefix(R"({"query":"x","res)", NumberMode::keepText);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message(), "unexpected end of input");
}

TEST(ReaderTest, DepthLimit) {
  for (std::string_view open : {"[", R"({"a":)"}) {
    // Wraps a 0 in depth arrays or objects, all properly closed, so that only the depth can make a
    // read fail. Depth 2 gives [[0]] or {"a":{"a":0}}.
    const auto nested = [&](std::size_t depth) {
      std::string text;
      for (std::size_t i = 0; i < depth; ++i) text += open;
      text += "0";
      text.append(depth, open == "[" ? ']' : '}');
      return text;
    };
    // The limit is inclusive: kMaxDepth levels are read and one more is refused, in either number
    // mode.
    EXPECT_TRUE(read(nested(kMaxDepth), NumberMode::keepText).has_value()) << open;
    auto tooDeep = read(nested(kMaxDepth + 1), NumberMode::float64);
    ASSERT_FALSE(tooDeep.has_value()) << open;
    EXPECT_EQ(tooDeep.error().message(), "too deep");
  }
}

TEST(ReaderTest, InvalidUtf8InStringsIsKeptAndWrittenAsReplacement) {
  const std::string input = "{\"k\xff\":\"a\xc3(b\xed\xa0\x80\"}";
  auto v = read(input, NumberMode::keepText);
  ASSERT_TRUE(v.has_value()) << v.error().message();
  ASSERT_NE(v->value.getObject()->find("k\xff"), nullptr);
  EXPECT_EQ(*v->value.getObject()->find("k\xff")->getString(), "a\xc3(b\xed\xa0\x80");
  EXPECT_EQ(written(v->value), R"({"k\ufffd":"a\ufffd(b\ufffd\ufffd\ufffd"})");
}

// A surrogate escape without its other half reads as U+FFFD and is written as a bad byte is;
// pairs, and text that only looks like an escape, stay as they are.
TEST(ReaderTest, LoneSurrogatesReadAsReplacement) {
  struct Case {
    std::string_view input, output;
  };
  const Case cases[] = {
      {R"("caf\ud83d")", R"("caf\ufffd")"},
      {R"("\udc00x")", R"("\ufffdx")"},
      {R"("\ud83d\u0041")", R"("\ufffdA")"},
      {R"("\uD83Dx")", R"("\ufffdx")"},
      {R"("\ud83d\ud83d\ude00")", R"("\ufffd😀")"},
      {R"("\ude00\ud83d")", R"("\ufffd\ufffd")"},
      {R"("\udbff\udfff\udc00")", "\"\xf4\x8f\xbf\xbf\\ufffd\""},
      {R"({"k\udfff":"v","w":["\ud800"]})", R"({"k\ufffd":"v","w":["\ufffd"]})"},
      {R"(["\\ud83d","\"\ud83d","\ud83d"])", R"(["\\ud83d","\"\ufffd","\ufffd"])"},
      {R"({"a":"\ud83d \u00e9 \ud83d\ude00 \uDE00","b":1.50})",
       R"({"a":"\ufffd é 😀 \ufffd","b":1.50})"},
  };
  for (const Case& c : cases) {
    auto v = read(c.input, NumberMode::keepText);
    ASSERT_TRUE(v.has_value()) << c.input << ": " << v.error().message();
    EXPECT_EQ(written(v->value), c.output) << c.input;
    EXPECT_TRUE(read(c.input, NumberMode::float64).has_value()) << c.input;
  }
  auto v = read(R"("caf\ud83d")", NumberMode::keepText);
  ASSERT_TRUE(v.has_value());
  // Unlike a bad raw byte, a lone surrogate is already replaced in the value itself, by the three
  // UTF-8 bytes of U+FFFD.
  EXPECT_EQ(*v->value.getString(), "caf\xef\xbf\xbd");
  // Written byte for byte as a bad byte and as U+FFFD itself.
  for (std::string_view same : {"\"caf\xff\"", "\"caf\xef\xbf\xbd\"", R"("caf\ufffd")"}) {
    auto other = read(same, NumberMode::keepText);
    ASSERT_TRUE(other.has_value()) << same;
    EXPECT_EQ(written(other->value), written(v->value)) << same;
  }
  // Whatever else is wrong with the text still fails; the value's end stays where it was.
  for (const auto& [input, message] :
       std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {R"("\ud83d)", "unexpected end of input"},
           {R"(["\ud83d",])", "syntax error"},
           {R"(["\ud83d\uZZZZ"])", "expected hex digit"},
       }) {
    auto failed = read(input, NumberMode::keepText);
    ASSERT_FALSE(failed.has_value()) << input;
    EXPECT_EQ(failed.error().message(), message) << input;
  }
  auto prefix = readPrefix(R"(["\ud83d"] ["\ud83d")", NumberMode::keepText);
  ASSERT_TRUE(prefix.has_value());
  EXPECT_EQ(written(prefix->value), R"(["\ufffd"])");
  // Counted in the input as given: the escape takes six characters there, plus two quotes and two
  // brackets, although its replacement is only three bytes long. The unclosed second array is not
  // read.
  EXPECT_EQ(prefix->consumed, 10u);
}

}  // namespace
}  // namespace sondrel::json
