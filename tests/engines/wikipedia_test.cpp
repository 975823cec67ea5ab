/*
 * Checks how a page summary is read and how the engine asks for it. The parser gets bodies
 * directly and has three outcomes: a result, success without a result, or an error. The engine
 * runs against a mock server, where the tests look first at the target and headers made from query
 * and language, then at what status and body lead to. The parser's own error message is the one
 * expected from the engine, so both halves must agree on it.
 */
#include "engines/wikipedia.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine_test_env.h"

namespace sondrel::engines {
namespace {

TEST(ParseWikipediaSummaryTest, BuildsTheResultFromTheSummary) {
  struct Case {
    std::string name;
    std::string body;
    std::string title;
  };
  // The first body holds a number beyond the range of a double and text after the closing brace;
  // neither may spoil the result, as no needed member is affected. The description keeps its outer
  // spaces in all three cases.
  const std::vector<Case> cases = {
      {"display title with markup kept",
       R"({"title": "Go", "titles": {"display": "<i>Go</i>", "canonical": "Go"},
           "description": " A game ", "content_urls": {"desktop": {"page": "https://w/Go"}},
           "pageid": 1e400} trailing)",
       "<i>Go</i>"},
      {"empty display title falls back to the title",
       R"({"title": "Go", "titles": {"display": ""}, "description": " A game ",
           "content_urls": {"desktop": {"page": "https://w/Go"}}})",
       "Go"},
      {"null members read as empty",
       R"({"title": null, "titles": null, "description": " A game ",
           "content_urls": {"desktop": {"page": "https://w/Go"}}})",
       ""},
  };
  for (const Case& c : cases) {
    auto result = parseWikipediaSummary(c.body);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    ASSERT_TRUE(result->has_value()) << c.name;
    // The first dereference opens the parse outcome, the second the optional result inside it,
    // which is why both are asserted beforehand.
    const contracts::MainResult& r = **result;
    EXPECT_EQ(r.title, c.title) << c.name;
    EXPECT_EQ(r.content, " A game ") << c.name;
    EXPECT_EQ(r.url, "https://w/Go") << c.name;
    EXPECT_EQ(r.pubdate, std::nullopt) << c.name;
    expectEngineResult(r, "wikipedia", "general");
  }
}

// A page address that is missing, null or empty is a valid answer without a result, not an error.
// A body of plain null counts the same way.
TEST(ParseWikipediaSummaryTest, NoDesktopPageGivesNoResult) {
  for (const char* body : {R"({"title": "Go"})", R"({"content_urls": null})",
                           R"({"content_urls": {"mobile": {"page": "m"}}})",
                           R"({"content_urls": {"desktop": {"page": ""}}})", "null"}) {
    auto result = parseWikipediaSummary(body);
    ASSERT_TRUE(result.has_value()) << body << ": " << result.error().message();
    EXPECT_FALSE(result->has_value()) << body;
  }
}

// A member of the wrong type fails, while null reads as absent. This holds even where no result
// could come of it: {"title": 1} has no page address and still is an error.
TEST(ParseWikipediaSummaryTest, FailsOnBodiesThatAreNotTheSummaryObject) {
  for (const char* body :
       {"", "<html>", "[]", R"({"title": 1})", R"({"description": []})", R"({"titles": "Go"})",
        R"({"titles": {"display": false}})", R"({"content_urls": []})",
        R"({"content_urls": {"desktop": "x"}})", R"({"content_urls": {"desktop": {"page": 1}}})"}) {
    EXPECT_FALSE(parseWikipediaSummary(body).has_value()) << body;
  }
}

TEST(WikipediaEngineTest, AsksTheEditionOfTheLanguageForTheQueryAsTitle) {
  struct Case {
    std::string query;
    std::string language;
    std::string path;
    std::optional<std::string> acceptLanguage;
    std::int64_t pageno = 1;
  };
  const std::string summary = "/api/rest_v1/page/summary/";
  // "auto" and an empty language mean the English edition and no Accept-Language. Otherwise the
  // header carries the language as given, while the path takes a reduced form: "pt-BR" becomes pt,
  // "zh_yue" becomes zh-yue. A page number of 2 changes nothing. In the title a slash becomes %2F,
  // so it cannot start a new path segment, and non-ASCII text is escaped byte by byte. The last
  // query is split in two literals because "be" would otherwise be read as hex digits of the
  // escape.
  const std::vector<Case> cases = {
      {"Go", "auto", "/en" + summary + "Go", std::nullopt},
      {"Go", "", "/en" + summary + "Go", std::nullopt},
      {"Go", "pt-BR", "/pt" + summary + "Go", "pt-BR"},
      {"Go", "zh_yue", "/zh-yue" + summary + "Go", "zh_yue"},
      {"Go", "all", "/all" + summary + "Go", "all"},
      {"Go", "de", "/de" + summary + "Go", "de", 2},
      {"Tom & Jerry / cats?", "en", "/en" + summary + "Tom%20&%20Jerry%20%2F%20cats%3F", "en"},
      {" trailing ", "auto", "/en" + summary + "%20trailing%20", std::nullopt},
      {"..", "auto", "/en" + summary + "..", std::nullopt},
      {"a+b=c:d@e$f~g_h.i-j;k,l#m%n\"o'p", "auto",
       "/en" + summary + "a+b=c:d@e$f~g_h.i-j%3Bk%2Cl%23m%25n%22o%27p", std::nullopt},
      {"\xC3\x9C"
       "ber",
       "auto", "/en" + summary + "%C3%9Cber", std::nullopt},
  };
  MockedEngine<WikipediaEngine> env;
  // A 404 counts as a successful search, so the requests can be checked without a summary body.
  env.server.setReply(mockReply(404, ""));
  for (const Case& c : cases) {
    ASSERT_TRUE(env.search(searchRequest(c.query, c.pageno, c.language)).has_value()) << c.query;
    auto sent = env.server.requests().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, c.path);
    EXPECT_EQ(sent.header("Accept-Language"), c.acceptLanguage) << c.language;
    EXPECT_EQ(sent.header("User-Agent"), "quillon/0.1 (compatible; +https://project.example/)");
    EXPECT_EQ(sent.body, "");
  }
}

TEST(WikipediaEngineTest, AnswersWithAtMostTheOneSummary) {
  MockedEngine<WikipediaEngine> env;
  env.expectServed(mockReply(200, R"({"title": "Go", "description": "A game",
                                      "content_urls": {"desktop": {"page": "https://w/Go"}}})"),
                   "Go ", 1);
  // The parser rejects HTML, so success here shows that the 404 status settles the outcome and not
  // the body.
  env.expectServed(mockReply(404, "<html>missing</html>"), "Go ", 0);
  env.expectServed(mockReply(200, R"({"title": "Go"})"), "Go ", 0);

  // Both bodies must be ones the parser rejects, since error() is read from its outcome without a
  // check.
  for (const std::string body : {"", R"({"titles": "Go"})"}) {
    env.expectFailure(mockReply(200, body), parseWikipediaSummary(body).error().message());
  }
}

}  // namespace
}  // namespace sondrel::engines
