/*
 * Builds HTTP requests in memory, turns them into search::RawSearchRequest values with
 * rawSearchRequest, and compares each field with a table row. The token rows go one step further
 * and hand the raw request to search::parseSearchRequest, so they cover both the copied header
 * values and the choice among them.
 */
#include "httpapi/raw_search_request.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sondrel::httpapi {
namespace {

using Headers = std::vector<std::pair<std::string_view, std::string_view>>;

// Headers go in with insert, which keeps repeated names as separate fields; set would replace the
// earlier one and the first-wins rows would test nothing.
net::ServerRequest request(std::string_view method, std::string_view target,
                           const Headers& headers = {}, std::string body = "") {
  net::ServerRequest r;
  r.method_string(method);
  r.target(target);
  for (const auto& [name, value] : headers) r.insert(name, value);
  r.body() = std::move(body);
  return r;
}

TEST(RawSearchRequest, MethodContentTypeQueryAndBody) {
  struct Case {
    std::string_view method;
    std::string_view target;
    Headers headers;
    std::string_view wantContentType;
    std::string_view wantQuery;
  };
  // The query is what follows the first question mark, so "q=a?b&c=d" keeps its second one, and an
  // absolute target loses its scheme and host. The lower-case "post" must come through unchanged.
  const Case cases[] = {
      {"GET", "/search", {}, "", ""},
      {"GET", "/search?", {}, "", ""},
      {"GET", "/search?q=a?b&c=d", {}, "", "q=a?b&c=d"},
      {"GET", "http://h:8080/search?q=x", {}, "", "q=x"},
      {"POST", "/search?q=y", {{"content-type", "text/plain"}}, "text/plain", "q=y"},
      {"PATCH", "/search", {{"Content-Type", " a/b\t"}, {"Content-Type", "c/d"}}, "a/b", ""},
      {"post", "/search", {}, "", ""},
  };
  for (const Case& c : cases) {
    // The body looks like a query on purpose: in rows that expect an empty query, "q=body" would
    // show up if the two were mixed.
    const net::ServerRequest r = request(c.method, c.target, c.headers, "q=body");
    const search::RawSearchRequest raw = rawSearchRequest(r);
    EXPECT_EQ(raw.method, c.method) << c.target;
    EXPECT_EQ(raw.contentType, c.wantContentType) << c.target;
    EXPECT_EQ(raw.query, c.wantQuery) << c.target;
    EXPECT_EQ(raw.body, "q=body") << c.target;
  }
}

// Header names match in any case; the first of repeated headers counts, without the blanks
// and tabs around it (as for Content-Type above).
TEST(RawSearchRequest, TokenHeaders) {
  struct Case {
    Headers headers;
    std::string_view authorization, searchToken, braveAccessToken;
    std::string_view wantToken;  // what the parser makes of them
  };
  // Raw values lose only their outer blanks: "Bearer  abc\t" keeps its two inner spaces, and the
  // parser then yields "abc". In the last row a Basic authorization gives no token, so
  // X-Search-Token's "s" is taken ahead of X-Brave-Access-Token's "b".
  const Case cases[] = {
      {{}, "", "", "", ""},
      {{{"authorization", "Bearer  abc\t"}}, "Bearer  abc", "", "", "abc"},
      // Bearer with only blanks after it is too short to count once they are off.
      {{{"Authorization", "Bearer   "}, {"X-Search-Token", "search"}},
       "Bearer",
       "search",
       "",
       "search"},
      {{{"x-brave-access-token", " \tbrave"}}, "", "", "brave", "brave"},
      {{{"X-Search-Token", "first"}, {"X-Search-Token", "second"}}, "", "first", "", "first"},
      {{{"X-SEARCH-TOKEN", "s"}, {"X-Brave-Access-Token", "b"}, {"Authorization", "Basic x"}},
       "Basic x",
       "s",
       "b",
       "s"},
  };
  for (const Case& c : cases) {
    const net::ServerRequest r = request("GET", "/search?q=x", c.headers);
    const search::RawSearchRequest raw = rawSearchRequest(r);
    EXPECT_EQ(raw.authorization, c.authorization) << c.wantToken;
    EXPECT_EQ(raw.searchToken, c.searchToken) << c.wantToken;
    EXPECT_EQ(raw.braveAccessToken, c.braveAccessToken) << c.wantToken;
    const auto parsed = search::parseSearchRequest(raw);
    // Must stay an ASSERT, since the next line reads through parsed. A failure here ends the whole
    // test, leaving later rows unchecked.
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->accessToken, c.wantToken);
  }
}

}  // namespace
}  // namespace sondrel::httpapi
