/*
 * Checks how Crossref replies become search results, from the date arithmetic up to the whole
 * engine. The first tests call the two parse functions directly: one turns a list of integer lists
 * into an optional date text, the other turns a reply body into a list of results or an error. The
 * engine tests then send real requests to a loopback mock server, checking the request that goes
 * out and the response built from the reply. They take the expected error text from the parser
 * itself, so the parser's wording can change without touching them.
 */
#include "engines/crossref.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine_test_env.h"

namespace sondrel::engines {
namespace {

// Only the first inner list counts, and a missing month or day is 1. Months carry into years
// first, then days count from the first of that month. For {2021, -1, -1}, month 0 is December
// 2020, so month -1 is November 2020; day 0 is then 31 October and day -1 is 30 October.
TEST(ParseCrossrefDatePartsTest, CarriesOverLikeCalendarArithmetic) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::vector<std::vector<std::int64_t>> parts;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {{{2021, 7, 9}}, "2021-07-09 00:00:00+0000"},
      {{{2021, 7}}, "2021-07-01 00:00:00+0000"},
      {{{2021}}, "2021-01-01 00:00:00+0000"},
      {{{0}}, "0000-01-01 00:00:00+0000"},
      {{{2020, 2, 30}}, "2020-03-01 00:00:00+0000"},
      {{{2020, 13}}, "2021-01-01 00:00:00+0000"},
      {{{2020, 0}}, "2019-12-01 00:00:00+0000"},
      {{{2020, 3, 0}}, "2020-02-29 00:00:00+0000"},
      {{{2021, 1, 32}}, "2021-02-01 00:00:00+0000"},
      {{{2021, -1, -1}}, "2020-10-30 00:00:00+0000"},
      {{{2021, 1, 1, 23}}, "2021-01-01 00:00:00+0000"},
      {{{2021, 5}, {1999, 1, 1}}, "2021-05-01 00:00:00+0000"},
      {{{-1, 1, 1}}, "-0001-01-01 00:00:00+0000"},
      {{{12345, 6, 7}}, "12345-06-07 00:00:00+0000"},
      {{}, std::nullopt},
      {{{}}, std::nullopt},
      {{{}, {2021}}, std::nullopt},
      // Beyond what days in 64 bits can count: no date rather than a wrapped one.
      {{{kMax}}, std::nullopt},
      {{{2021, kMax}}, std::nullopt},
      {{{2021, 1, kMax}}, std::nullopt},
      {{{std::numeric_limits<std::int64_t>::min(), 1, 1}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The failure label is the first number of the case, or "-" where there is none to index.
    EXPECT_EQ(parseCrossrefDateParts(c.parts), c.want)
        << (c.parts.empty() || c.parts[0].empty() ? std::string("-")
                                                  : std::to_string(c.parts[0][0]));
  }
}

TEST(ParseCrossrefWorksTest, TurnsEveryItemIntoAResult) {
  // The text after the closing brace belongs to the test: reading stops at the end of the first
  // JSON value.
  auto results = parseCrossrefWorks(R"({
    "status": "ok",
    "message": {
      "total-results": 2,
      "items": [
        {"type": "journal-article", "title": ["  Quantum computing  ", "second"],
         "URL": " https://doi.org/10.1/a ", "DOI": "10.1/a", "abstract": " <jats:p>Qubits</jats:p> ",
         "page": "1-10", "publisher": "P", "subject": ["Physics", null],
         "published": {"date-parts": [[2021, 7]]}, "score": 1.5, "author": [{"given": "A"}]},
        {"title": [], "URL": "", "DOI": " 10.1/b "},
        {"title": null, "URL": null},
        null,
        {"published": {"date-parts": [[null]]}},
        {"published": {"date-parts": [[]]}}
      ]
    }
  } trailing bytes)");
  ASSERT_TRUE(results.has_value()) << results.error().message();
  // The null item counts as well, giving a result with empty fields, so positions in the results
  // match those in the reply. Stopping here on a wrong size keeps the indexing below in range.
  ASSERT_EQ(results->size(), 6u);

  const contracts::MainResult& first = (*results)[0];
  EXPECT_EQ(first.title, "Quantum computing");
  EXPECT_EQ(first.content, "<jats:p>Qubits</jats:p>");
  EXPECT_EQ(first.url, "https://doi.org/10.1/a");
  EXPECT_EQ(first.pubdate, "2021-07-01 00:00:00+0000");
  expectEngineResult(first, "crossref", "science");

  // An empty title list gives an empty title, and an empty URL falls back to the trimmed DOI.
  EXPECT_EQ((*results)[1].title, "");
  EXPECT_EQ((*results)[1].url, "10.1/b");
  for (std::size_t i = 2; i < 4; ++i) {
    EXPECT_EQ((*results)[i].title, "") << i;
    EXPECT_EQ((*results)[i].url, "") << i;
    EXPECT_EQ((*results)[i].pubdate, std::nullopt) << i;
  }
  // A null year reads as 0 and still makes a date, while an empty inner list makes none.
  EXPECT_EQ((*results)[4].pubdate, "0000-01-01 00:00:00+0000");
  EXPECT_EQ((*results)[5].pubdate, std::nullopt);
}

TEST(ParseCrossrefWorksTest, RepliesWithoutItemsGiveNoResults) {
  for (const char* body :
       {R"({})", R"({"message": null})", R"({"message": {}})", R"({"message": {"items": null}})",
        R"({"message": {"items": []}})", "null"}) {
    auto results = parseCrossrefWorks(body);
    ASSERT_TRUE(results.has_value()) << body << ": " << results.error().message();
    EXPECT_TRUE(results->empty()) << body;
  }
}

TEST(ParseCrossrefWorksTest, AWrongTypeAnywhereFailsTheDecoding) {
  for (const char* item : {
           R"({"title": "a single text"})",
           R"({"title": [1]})",
           R"({"URL": 5})",
           R"({"DOI": ["10.1/x"]})",
           R"({"abstract": {}})",
           R"({"type": 1})",
           R"({"page": 10})",
           R"({"publisher": true})",
           R"({"subject": "Physics"})",
           R"({"subject": [1]})",
           R"({"published": []})",
           R"({"published": {"date-parts": [2021]}})",
           R"({"published": {"date-parts": [["2021"]]}})",
           R"({"published": {"date-parts": [[2021.5]]}})",
           R"({"published": {"date-parts": [[1e3]]}})",
           R"({"published": {"date-parts": [[9223372036854775808]]}})",
           R"({"published": {"date-parts": [[2021], ["x"]]}})",
           R"("an item as text")",
       }) {
    // The valid item in front shows that one bad item fails the whole reply instead of being
    // skipped. Dates need plain integers: 1e3 is refused although it is whole, and
    // 9223372036854775808 is one more than 64 signed bits hold. The second date list is
    // type-checked too, although the date comes from the first.
    std::string body = std::string(R"({"message": {"items": [{"title": ["ok"]}, )") + item + "]}}";
    EXPECT_FALSE(parseCrossrefWorks(body).has_value()) << item;
  }
  for (const char* body : {"", "not json", "[]", R"({"message": []})",
                           R"({"message": {"items": {}}})", R"({"message": {"items": [)"}) {
    EXPECT_FALSE(parseCrossrefWorks(body).has_value()) << body;
  }
}

TEST(CrossrefEngineTest, SendsTheOffsetAndTheTrimmedQuery) {
  struct Case {
    std::string query;
    std::int64_t pageno;
    std::string want;
  };
  // The offset is (page - 1) * 20, so page 3 asks for 40. Trimming comes before encoding, which is
  // why no "+" or "%0A" surrounds graphene.
  const std::vector<Case> cases = {
      {"quantum computing", 2, "offset=20&query=quantum+computing"},
      {"  graphene\n", 1, "offset=0&query=graphene"},
      {"a&b=c", 3, "offset=40&query=a%26b%3Dc"},
  };
  MockedEngine<CrossrefEngine> env;
  // An empty object decodes to no results, so each search succeeds and only the request is under
  // test.
  env.server.setReply(mockReply(200, "{}"));
  for (const Case& c : cases) {
    ASSERT_TRUE(env.search(searchRequest(c.query, c.pageno)).has_value()) << c.query;
    auto sent = env.server.requests().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path(), "/works");
    EXPECT_EQ(sent.query(), c.want);
    EXPECT_EQ(sent.body, "");
  }
}

TEST(CrossrefEngineTest, AnswersWithEveryWork) {
  MockedEngine<CrossrefEngine> env;
  // The trailing space in the query is deliberate: the response must echo the query as it was
  // given, although the request carries it trimmed.
  env.expectServed(mockReply(200, R"({"message": {"items": [{"title": ["a"]}, {"title": []}]}})"),
                   "graphene ", 2);
  env.expectServed(mockReply(200, R"({"message": {"items": []}})"), "graphene ", 0);
  env.expectServed(mockReply(200, R"({"status": "ok"})"), "graphene ", 0);

  for (const std::string body : {"", R"({"message": {"items": [{"title": "a single text"}]}})"}) {
    env.expectFailure(mockReply(200, body), parseCrossrefWorks(body).error().message());
  }
}

}  // namespace
}  // namespace sondrel::engines
