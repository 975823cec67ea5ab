#include "json/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "text/utf8.h"

namespace sondrel::json {
namespace {

// `s` written as a text that the reader found to be valid UTF-8, which the writer checks less.
std::string writtenAsValid(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); i += text::decodeRune(s, i).size) {
    EXPECT_NE(text::decodeRune(s, i).rune, text::kInvalidRune) << "not valid UTF-8";
  }
  std::string out;
  EXPECT_TRUE(write(Value(Text::borrow(s, Text::Form::validUTF8)), out));
  return out;
}

TEST(WriterTest, StringsAreEscapedHtmlSafe) {
  struct Case {
    std::string_view input, output;
  };
  const Case cases[] = {
      {"a<b&c", R"("a\u003cb\u0026c")"},
      {"</script>", R"("\u003c/script\u003e")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9|\xe2\x80\xaa", "\"\\u2028|\\u2029|\xe2\x80\xaa\""},
      {"é😀", "\"é😀\""},
      // Each invalid byte on its own: a lone continuation, a cut sequence, an overlong
      // form, a surrogate, a value above U+10FFFF.
      {"\x80|\xe2\x82|\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80",
       R"("\ufffd|\ufffd\ufffd|\ufffd\ufffd|\ufffd\ufffd\ufffd|\ufffd\ufffd\ufffd\ufffd")"},
      // U+FFFD itself is written as a bad byte is, and its neighbours as they are.
      {"\xef\xbf\xbd|\xef\xbf\xbc|\xef\xbf\xbe", "\"\\ufffd|\xef\xbf\xbc|\xef\xbf\xbe\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    std::string out;
    writeString(c.input, out);
    EXPECT_EQ(out, c.output) << c.input;
  }
}

// Escapes can make the output six times the input: room is made as it goes, after what the
// string already held.
TEST(WriterTest, LongEscapedStringsAppendAfterWhatWasThere) {
  const std::string controls(5000, '\x01');
  std::string escaped = "\"";
  for (std::size_t i = 0; i < controls.size(); ++i) escaped += "\\u0001";
  escaped += '"';
  std::string out = "[";
  writeString(controls, out);
  out += ',';
  writeString(controls, out);
  EXPECT_EQ(out, "[" + escaped + "," + escaped);
}

// Plain stretches are skipped a block (16 or 32 bytes) at a time and the last few bytes through
// overlapping words: a byte that needs care must be found at every offset, with any number of
// plain bytes after it. Text known to be valid UTF-8 comes out the same.
TEST(WriterTest, StringEscapesAreFoundAtAnyOffset) {
  const std::pair<std::string_view, std::string_view> specials[] = {
      {"<", "\\u003c"},
      {">", "\\u003e"},
      {"&", "\\u0026"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"},
      {"é", "é"},
      {"\xff", "\\ufffd"},
      {"\xef\xbf\xbd", "\\ufffd"},
      {"\xe2\x80\xa9", "\\u2029"},
      {"\xe2\x80\xa8", "\\u2028"},
      {"\xe2\x80\x99", "\xe2\x80\x99"},  // the first bytes of U+2028 with another end
      {"\xef\xbb\xbf", "\xef\xbb\xbf"},  // and of U+FFFD
      {"\xf0\x9f\x98", "\\ufffd\\ufffd\\ufffd"},
  };
  for (std::size_t offset = 0; offset < 100; ++offset) {
    for (std::size_t trailing = 0; trailing < 18; ++trailing) {
      for (const auto& [special, escaped] : specials) {
        const std::string before(offset, 'a');
        const std::string after(trailing, 'z');
        const std::string input = before + std::string(special) + after;
        const std::string expected = '"' + before + std::string(escaped) + after + '"';
        std::string out;
        writeString(input, out);
        EXPECT_EQ(out, expected) << offset << " + " << trailing;
        if (special != "\xff" && special != "\xf0\x9f\x98") {
          EXPECT_EQ(writtenAsValid(input), expected) << offset << " + " << trailing;
        }
      }
    }
  }
}

// Every ASCII byte, in the blocks that are scanned whole and in the short tail, is written by
// its own rule: escaped when it is a control character or one of the five, else as it is.
TEST(WriterTest, EveryASCIIByteIsWrittenByItsRule) {
  const auto escapedForm = [](char c) -> std::string {
    switch (c) {
      case '"':
        return "\\\"";
      case '\\':
        return "\\\\";
      case '\b':
        return "\\b";
      case '\f':
        return "\\f";
      case '\n':
        return "\\n";
      case '\r':
        return "\\r";
      case '\t':
        return "\\t";
      default:
        break;
    }
    if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      constexpr char kHex[] = "0123456789abcdef";
      return std::string("\\u00") + kHex[c >> 4] + kHex[c & 0xF];
    }
    return std::string(1, c);
  };
  for (const std::size_t offset : {0, 5, 40, 77}) {
    for (int c = 0; c < 0x80; ++c) {
      const std::string before(offset, 'a');
      const std::string after(80 - offset, 'z');
      const std::string input = before + static_cast<char>(c) + after;
      const std::string expected = '"' + before + escapedForm(static_cast<char>(c)) + after + '"';
      std::string out;
      writeString(input, out);
      EXPECT_EQ(out, expected) << offset << ": " << c;
      EXPECT_EQ(writtenAsValid(input), expected) << offset << ": " << c;
    }
  }
}

// Many bytes needing care in one block, and characters that cross from one block to the next.
TEST(WriterTest, DenseEscapesInLongStrings) {
  const std::pair<std::string_view, std::string_view> pieces[] = {
      {"a", "a"},
      {"<", "\\u003c"},
      {"\"", "\\\""},
      {"\xc3\xa9", "\xc3\xa9"},
      {"&", "\\u0026"},
      {"\\", "\\\\"},
      {"\x01", "\\u0001"},
      {"\xe2\x80\xa8", "\\u2028"},
      {"\xe2\x80\x99", "\xe2\x80\x99"},
      {"\xef\xbf\xbd", "\\ufffd"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  std::uint32_t state = 7;
  for (int round = 0; round < 50; ++round) {
    std::string input;
    std::string expected = "\"";
    for (int n = 0; n < 120; ++n) {
      state = state * 1103515245 + 12345;
      const auto& [piece, escaped] = pieces[(state >> 16) % std::size(pieces)];
      input += piece;
      expected += escaped;
    }
    expected += '"';
    std::string out;
    writeString(input, out);
    EXPECT_EQ(out, expected) << round;
    EXPECT_EQ(writtenAsValid(input), expected) << round;
  }
}

TEST(WriterTest, FloatsInShortestFormWithPlainRange) {
  struct Case {
    double d;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {0.5, "0.5"},
      {120, "120"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e20, "100000000000000000000"},
      {123456789012345678.0, "123456789012345680"},
      // Above 2^53 neighbouring floats lie further apart than 1: the digits stop where the
      // value is told apart from its neighbours, zeros fill the rest.
      {4503599627370495.5, "4503599627370495.5"},
      {9007199254740991.0, "9007199254740991"},
      {9007199254740992.0, "9007199254740992"},
      {9007199254740993.0, "9007199254740992"},
      {9007199254740994.0, "9007199254740994"},
      {1e16, "10000000000000000"},
      {12345678901234567168.0, "12345678901234567000"},
      {-12345678901234567168.0, "-12345678901234567000"},
      {9223372036854775808.0, "9223372036854776000"},
      {123456789012345678e3, "123456789012345680000"},
      {9.999999999999999e20, "999999999999999900000"},
      {-9.999999999999999e20, "-999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.2345678901234567e21, "1.2345678901234568e+21"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(writeDouble(c.d, out).has_value());
    EXPECT_EQ(out, c.text);
  }
  // Only floats are shortened: integers and numbers kept as text are written as they came.
  const Value numbers(Array{std::int64_t{9007199254740993}, NumberText{"12345678901234567168"},
                            12345678901234567168.0});
  std::string out;
  ASSERT_TRUE(write(numbers, out).has_value());
  EXPECT_EQ(out, "[9007199254740993,12345678901234567168,12345678901234567000]");
}

// Every power of two and ten in the plain range, and its neighbours: the text reads back to the
// float and holds at most the 17 significant digits that any float needs.
TEST(WriterTest, PlainFloatsReadBackWithoutExtraDigits) {
  std::vector<double> values;
  for (double d = 1.0 / 1024; d < 1e21; d *= 2) values.push_back(d);
  for (double d = 1e-6; d < 1e21; d *= 10) values.push_back(d);
  for (std::size_t i = 0, n = values.size(); i < n; ++i) {
    values.push_back(std::nextafter(values[i], 0.0));
    values.push_back(std::nextafter(values[i], 1e300));
  }
  for (double d : values) {
    if (d < 1e-6) continue;
    std::string out;
    ASSERT_TRUE(writeDouble(d, out).has_value());
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), d) << out;
    EXPECT_EQ(out.find('e'), std::string::npos) << out;
    const std::size_t first = out.find_first_not_of("0.");
    const std::size_t last = out.find_last_not_of("0.");
    const auto digits =
        std::count_if(out.begin() + first, out.begin() + last + 1, [](char c) { return c != '.'; });
    EXPECT_LE(digits, 17) << out;
  }
}

TEST(WriterTest, NonFiniteFailsAndLeavesOutputUnchanged) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value value;
    std::string_view message;
  };
  const Case cases[] = {
      {Value(nan), "unsupported value: NaN"},
      {Value(Array{1, "a", Array{Object::fromMembers({{"x", 1.5}, {"y", inf}})}}),
       "unsupported value: +Inf"},
      {Value(Object::fromMembers({{"a", Array{}}, {"b", -inf}})), "unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    std::string out = "prefix";
    auto written = write(c.value, out);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message(), c.message);
    EXPECT_EQ(out, "prefix");
  }
}

TEST(WriterTest, ValuesAreCompactWithSortedKeys) {
  const Value v(Object::fromMembers({
      {"z", Array{std::int64_t{-9223372036854775807 - 1}, NumberText{"1.50"}, 2.0, nullptr}},
      {"B", Object::fromMembers({{"y", false}, {"x", true}})},
      {"a<", Array{}},
      {"é", Object{}},
  }));
  std::string out;
  ASSERT_TRUE(write(v, out).has_value());
  EXPECT_EQ(out, R"({"B":{"x":true,"y":false},"a\u003c":[],"z":[-9223372036854775808,1.50,2,null],)"
                 R"("é":{}})");
}

}  // namespace
}  // namespace sondrel::json
