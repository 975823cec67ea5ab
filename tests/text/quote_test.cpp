#include "text/quote.h"

#include <gtest/gtest.h>

namespace sondrel::text {
namespace {

TEST(Quote, EscapesLikeTheMessageFormat) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"héllo €😀", "\"héllo €😀\""},
      {"\u00A0\u200B\u2028", R"("\u00a0\u200b\u2028")"},
      {"\U000E0001\U0010FFFF", R"("\U000e0001\U0010ffff")"},
      {"\uFFFD", "\"\uFFFD\""},
      {"a\xFF\xC3(\xED\xA0\x80", R"("a\xff\xc3(\xed\xa0\x80")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quote(in), want) << in;
}

}  // namespace
}  // namespace sondrel::text
