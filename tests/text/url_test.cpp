#include "text/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sondrel::text {
namespace {

struct Reading {
  std::string host, path, query, fragment;  // decoded
};

// Whether `text` reads as `want` says; the view when it does.
std::optional<boost::urls::url_view> expectReading(const std::string& text,
                                                   const std::optional<Reading>& want,
                                                   std::string& storage) {
  const auto url = parseLenientURL(text, storage);
  EXPECT_EQ(url.has_value(), want.has_value()) << text;
  if (!url || !want) return std::nullopt;
  EXPECT_EQ(url->host(), want->host) << text;
  EXPECT_EQ(url->path(), want->path) << text;
  EXPECT_EQ(url->query(), want->query) << text;
  EXPECT_EQ(url->fragment(), want->fragment) << text;
  return *url;
}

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
      {"http://h:8x/p", std::nullopt},
      {"ht tp://h/", std::nullopt},
      {"1http://h/p", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    std::string storage;
    expectReading(text, want, storage);
  }
}

// A host in UTF-8 is read as a host: the non-ASCII bytes of the authority, and only those, are
// encoded for the strict reading, so the host decodes back to its text and sourceOf finds the
// authority's parts as they were written.
TEST(ParseLenientURLTest, ReadsAuthoritiesInUTF8) {
  struct Case {
    std::string text;
    std::optional<Reading> want;
    std::string hostAndPort, userinfo;  // as written
  };
  const Case cases[] = {
      {"https://müller.example/a", Reading{"müller.example", "/a", "", ""}, "müller.example", ""},
      {"https://Müller.example:8443/straße?q=ü#ä", Reading{"Müller.example", "/straße", "q=ü", "ä"},
       "Müller.example:8443", ""},
      {"http://jörg:pä@bücher.example:81/x", Reading{"bücher.example", "/x", "", ""},
       "bücher.example:81", "jörg:pä"},
      {"//例え.テスト/パス", Reading{"例え.テスト", "/パス", "", ""}, "例え.テスト", ""},
      {"http://mü%6Cler.example/a b", Reading{"müller.example", "/a b", "", ""}, "mü%6Cler.example",
       ""},
      {"http://h\xFF", Reading{"h\xFF", "", "", ""}, "h\xFF", ""},
      // ASCII hosts are read as before, escapes and all.
      {"http://m%C3%BCller.example/ü", Reading{"müller.example", "/ü", "", ""},
       "m%C3%BCller.example", ""},
      {"http://u@h:80/ü", Reading{"h", "/ü", "", ""}, "h:80", "u"},
      // Nothing else of the authority is encoded.
      {"http://mü ller.example/", std::nullopt, "", ""},
      {"http://mü|ller.example/", std::nullopt, "", ""},
      {"http://mü\x01.example/", std::nullopt, "", ""},
      {"http://[::1é]/", std::nullopt, "", ""},
      {"http://hé:8é/", std::nullopt, "", ""},
      {"http://hé:8x/", std::nullopt, "", ""},
      {"hé://h/", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    std::string storage;
    const auto url = expectReading(c.text, c.want, storage);
    if (!url) continue;
    EXPECT_EQ(sourceOf(c.text, *url, url->encoded_host_and_port()), c.hostAndPort) << c.text;
    EXPECT_EQ(sourceOf(c.text, *url, url->encoded_userinfo()), c.userinfo) << c.text;
  }
}

// Messages show URLs that may not parse, so every case must lose its user information; a text
// that does not read as a URL with a host may lose more, never less.
TEST(WithoutUserInfoTest, NoPartOfTheUserInformationIsLeft) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"http://up.example/", "http://up.example/"},
      {"HTTPS://user@up.example:8080/base", "HTTPS://up.example:8080/base"},
      {"//user:secret@up.example", "//up.example"},
      {"http://@up.example/", "http://up.example/"},
      {"http://u%40x:p%3A@up.example/", "http://up.example/"},
      {"http://jörg:pä@bücher.example:81/x", "http://bücher.example:81/x"},
      // An "@" after the authority is no user information.
      {"http://up.example/path?mail=a@b", "http://up.example/path?mail=a@b"},
      {"http://127.0.0.1:1/x@b?c@d", "http://127.0.0.1:1/x@b?c@d"},
      {"http://user:pw@up.example/a b@c", "http://up.example/a b@c"},
      // Not a URL with a host: cut up to the last "@".
      {"http://user:secret@up example/", "http://up example/"},
      {"http://user:p@ss@up.example/", "http://up.example/"},
      {"http://user:pa/ss@up.example/", "http://up.example/"},
      {"http://user:pa?s#s@up.example", "http://up.example"},
      {"http://admin:pa/ss#@127.0.0.1/x", "http://127.0.0.1/x"},
      {"user:secret@up.example", "up.example"},
      {"user:pa//ss@up.example", "up.example"},
      {" http://user:secret@up.example", "up.example"},
      {"http:/user:secret@up.example/", "up.example/"},
      {"http:///user:secret@up.example/", "http://up.example/"},
      {"http://user:secret@/x", "http:///x"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(withoutUserInfo(url), want) << url;
}

}  // namespace
}  // namespace sondrel::text
