#include "text/strings.h"

#include <gtest/gtest.h>

#include "text/utf8.h"

namespace sondrel::text {
namespace {

TEST(Utf8, DecodeRejectsMalformedSequences) {
  struct Case {
    std::string_view in;
    char32_t rune;
    std::size_t size;
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9", U'é', 2},
      {"\xE2\x82\xAC", U'€', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xC0\x80", kInvalidRune, 1},          // overlong
      {"\xE0\x80\xAF", kInvalidRune, 1},      // overlong
      {"\xED\xA0\x80", kInvalidRune, 1},      // surrogate
      {"\xF4\x90\x80\x80", kInvalidRune, 1},  // above U+10FFFF
      {"\x80", kInvalidRune, 1},
      {"\xE2\x82", kInvalidRune, 1},  // cut short
  };
  for (const auto& c : cases) {
    const DecodedRune d = decodeRune(c.in, 0);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.size, c.size) << c.in;
  }
}

TEST(Utf8, AppendRoundTripsAndReplacesInvalidValues) {
  for (const char32_t r : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s;
    appendRune(r, s);
    EXPECT_EQ(decodeRune(s, 0).rune, r);
    EXPECT_EQ(decodeRune(s, 0).size, s.size());
  }
  std::string s;
  appendRune(0xD800, s);
  appendRune(0x110000, s);
  EXPECT_EQ(s, "\uFFFD\uFFFD");
}

TEST(Strings, TrimSpace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\u00A0\u3000x\u2028\u0085", "x"},
      {"\u200Bx", "\u200Bx"},  // zero width space is not white space
      {"x\xA0", "x\xA0"},      // a lone continuation byte is not a space
      {"\xE3\xA0 ", "\xE3\xA0"},
      {"\u00E9 ", "\u00E9"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(trimSpace(in), want) << in;
}

TEST(Strings, ToLower) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"CSV", "csv"},
      {"Json", "json"},
      {"ÉCOLE ΣΑΣ", "école σασ"},
      {"\u212A", "k"},  // Kelvin sign
      // Each invalid byte becomes U+FFFD, so texts that differ only in such bytes compare equal.
      {"A\xFF"
       "B\xC3",
       "a\uFFFDb\uFFFD"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(toLower(in), want) << in;
  // Invalid bytes grow three times over, so the ASCII after them no longer fits the room made
  // for the input.
  std::string grown;
  for (int i = 0; i < 20; ++i) grown += "\uFFFD";
  EXPECT_EQ(toLower(std::string(20, '\xFF') + "ABCDEFGHIJ"), grown + "abcdefghij");
  // ASCII is lower-cased a word at a time: every byte, at every place in a word and in the
  // tail, and next to a character that is not ASCII.
  std::string ascii, lowered;
  for (int round = 0; round < 3; ++round) {
    for (int c = 0; c < 0x80; ++c) {
      ascii += static_cast<char>(c);
      lowered += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
    }
    ascii += "\u00C9x";
    lowered += "\u00E9x";
  }
  for (std::size_t from = 0; from < 9; ++from) {
    EXPECT_EQ(toLower(std::string_view(ascii).substr(from)), lowered.substr(from)) << from;
  }
}

// Texts that lower-case alike hash alike, whether they are ASCII (hashed as they are
// lower-cased) or not (lower-cased first); the seed and every byte count.
TEST(Strings, HashLowered) {
  const std::pair<std::string_view, std::string_view> alike[] = {
      {"WebOne", "webone"},
      {"\u212A", "k"},  // the Kelvin sign lower-cases to ASCII
      {"ÉTÉ au LAC", "été au lac"},
      {"A\xFF", "a\xFE"},  // invalid bytes all become U+FFFD
      {"", ""},
      {"Exactly8", "exactly8"},
      {"Seventeen Letters", "seventeen letters"},
  };
  for (const auto& [a, b] : alike) {
    EXPECT_EQ(hashLowered(a), hashLowered(b)) << a;
    EXPECT_EQ(hashLowered(a, 7), hashLowered(b, 7)) << a;
    EXPECT_NE(hashLowered(a, 7), hashLowered(a, 8)) << a;
  }
  const std::pair<std::string_view, std::string_view> apart[] = {
      {"webone", "webtwo"},
      {"abcdefgh", "abcdefgi"},
      {"a", std::string_view("a\0", 2)},  // the padding of the last word is not a byte
      {"\u212A", "j"},
  };
  for (const auto& [a, b] : apart) EXPECT_NE(hashLowered(a), hashLowered(b)) << a;
}

// Only ASCII letters change: other bytes, valid UTF-8 or not, stay apart.
TEST(Strings, ASCIICase) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"DIV-Tag_09@[`{", "div-tag_09@[`{"},
      {"ÉCOLE \xFF\xC3", "École \xFF\xC3"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(toLowerASCII(in), want) << in;
    EXPECT_TRUE(equalsIgnoreASCIICase(in, want)) << in;
  }
  EXPECT_EQ(toUpperASCII("pt-br_`{@\xC3\xA9\xFF"), "PT-BR_`{@\xC3\xA9\xFF");
  EXPECT_FALSE(equalsIgnoreASCIICase("\xFF", "\xFE"));
  EXPECT_FALSE(equalsIgnoreASCIICase("É", "é"));
  EXPECT_FALSE(equalsIgnoreASCIICase("@", "`"));  // one bit apart, as "A" and "a" are
  EXPECT_FALSE(equalsIgnoreASCIICase("ab", "abc"));
}

TEST(Strings, LowerInitial) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Timeout was reached", "timeout was reached"},
      {"No such file or directory", "no such file or directory"},
      {"SSL connect error", "SSL connect error"},
      {"URL using bad/illegal format", "URL using bad/illegal format"},
      {"already lower", "already lower"},
      {"É", "É"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(lowerInitial(in), want) << in;
}

TEST(Strings, Join) {
  using V = std::vector<std::string>;
  EXPECT_EQ(join(V{}, ","), "");
  EXPECT_EQ(join(V{"a"}, ","), "a");
  EXPECT_EQ(join(V{"wikipedia", "arxiv", "qwant"}, ","), "wikipedia,arxiv,qwant");
  // Empty pieces keep their separators.
  EXPECT_EQ(join(V{"", "a", ""}, ", "), ", a, ");
}

TEST(Strings, SplitCSV) {
  using V = std::vector<std::string>;
  const std::pair<std::string_view, V> cases[] = {
      {"", V{}},
      {",", V{}},
      {" , ,\u00A0, ", V{}},
      {" a , ,B,a ", V{"a", "B", "a"}},
      {"wikipedia,arxiv", V{"wikipedia", "arxiv"}},
      {"x y", V{"x y"}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(splitCSV(in), want) << in;
}

}  // namespace
}  // namespace sondrel::text
