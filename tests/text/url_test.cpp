#include "text/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sondrel::text {
namespace {

struct Reading {
  std::string host, path, query, fragment;  // decoded
};

TEST(ParseLenientURLTest, EncodesWhatFollowsTheAuthorityAndReadsTheRestStrictly) {
  const std::vector<std::pair<std::string, std::optional<Reading>>> cases = {
      {"https://x.example/a b", Reading{"x.example", "/a b", "", ""}},
      {"http://h/|\"<>\\^`{}[]", Reading{"h", "/|\"<>\\^`{}[]", "", ""}},
      {"http://h/caf\xC3\xA9\xFF", Reading{"h", "/caf\xC3\xA9\xFF", "", ""}},
      {"http://h/p?q=a b|c#f g", Reading{"h", "/p", "q=a b|c", "f g"}},
      {"http://h/p#a#b", Reading{"h", "/p", "", "a#b"}},
      {"http://h?a b", Reading{"h", "", "a b", ""}},
      {"http://u:p@h:81/a%20b c", Reading{"h", "/a b c", "", ""}},
      {"http://[::1]:80/a b", Reading{"[::1]", "/a b", "", ""}},
      {"http://h:/a b", Reading{"h", "/a b", "", ""}},
      {"//h/a b", Reading{"h", "/a b", "", ""}},
      {"/rel/a b", Reading{"", "/rel/a b", "", ""}},
      {"bare word", Reading{"", "bare word", "", ""}},
      {"", Reading{}},
      // Escapes stay checked; control bytes are refused everywhere.
      {"http://h/%zz", std::nullopt},
      {"http://h/a b%", std::nullopt},
      {"http://h/a b%4", std::nullopt},
      {"http://h/a\tb", std::nullopt},
      {"http://h/a\x7F", std::nullopt},
      {"http://h/?q=\n", std::nullopt},
      {"http://h\x01/p", std::nullopt},
      // Scheme and authority are not encoded, so their faults remain.
      {"http://a b/", std::nullopt},
      {"http://a|b/", std::nullopt},
      {"http://h\xC3\xA9/", std::nullopt},
      {"http://h:8x/p", std::nullopt},
      {"ht tp://h/", std::nullopt},
      {"1http://h/p", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    std::string storage;
    const auto url = parseLenientURL(text, storage);
    ASSERT_EQ(url.has_value(), want.has_value()) << text;
    if (!url) continue;
    EXPECT_EQ(url->host(), want->host) << text;
    EXPECT_EQ(url->path(), want->path) << text;
    EXPECT_EQ(url->query(), want->query) << text;
    EXPECT_EQ(url->fragment(), want->fragment) << text;
  }
}

}  // namespace
}  // namespace sondrel::text
