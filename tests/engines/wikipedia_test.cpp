#include "engines/wikipedia.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sondrel::engines {
namespace {

TEST(ParseWikipediaSummaryTest, BuildsTheResultFromTheSummary) {
  struct Case {
    std::string name;
    std::string body;
    std::string title;
  };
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
    const contracts::MainResult& r = **result;
    EXPECT_EQ(r.Title, c.title) << c.name;
    EXPECT_EQ(r.Content, " A game ") << c.name;
    EXPECT_EQ(r.URL, "https://w/Go") << c.name;
    EXPECT_EQ(r.Pubdate, std::nullopt) << c.name;
    EXPECT_EQ(r.Template, "default.html") << c.name;
    EXPECT_EQ(r.Engine, "wikipedia") << c.name;
    EXPECT_EQ(r.Engines, std::vector<std::string>{"wikipedia"}) << c.name;
    EXPECT_EQ(r.Category, "general") << c.name;
    EXPECT_FALSE(r.raw) << c.name;
  }
}

TEST(ParseWikipediaSummaryTest, NoDesktopPageGivesNoResult) {
  for (const char* body : {R"({"title": "Go"})", R"({"content_urls": null})",
                           R"({"content_urls": {"mobile": {"page": "m"}}})",
                           R"({"content_urls": {"desktop": {"page": ""}}})", "null"}) {
    auto result = parseWikipediaSummary(body);
    ASSERT_TRUE(result.has_value()) << body << ": " << result.error().message();
    EXPECT_FALSE(result->has_value()) << body;
  }
}

TEST(ParseWikipediaSummaryTest, FailsOnBodiesThatAreNotTheSummaryObject) {
  for (const char* body :
       {"", "<html>", "[]", R"({"title": 1})", R"({"description": []})", R"({"titles": "Go"})",
        R"({"titles": {"display": false}})", R"({"content_urls": []})",
        R"({"content_urls": {"desktop": "x"}})", R"({"content_urls": {"desktop": {"page": 1}}})"}) {
    EXPECT_FALSE(parseWikipediaSummary(body).has_value()) << body;
  }
}

}  // namespace
}  // namespace sondrel::engines
