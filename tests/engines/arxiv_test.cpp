/*
 * Checks the way from an arXiv Atom feed to result rows, first in the date and feed parsers alone,
 * then through ArxivEngine against a mocked server. An entry with a blank or missing id gives no
 * row, while an unreadable date costs only the date. The parser and engine tests share one feed,
 * and the engine's expected error text is taken from the parser.
 */
#include "engines/arxiv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine_test_env.h"
#include "engines/arxiv_atom.h"

namespace sondrel::engines {
namespace {

// The strict RFC 3339 reading itself is tested with the text layer.
TEST(ParseArxivPublishedTest, TrimsAndPrintsInItsOwnOffset) {
  // Printed times keep the clock and offset of the input: 18:59:59.5+05:30 becomes 18:59:59+0530,
  // without a shift to UTC and without the fraction. A date alone, or a space in place of the T,
  // gives no value.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"2024-01-15T18:59:59Z", "2024-01-15 18:59:59+0000"},
      {" \n2024-01-15T18:59:59.5+05:30\t", "2024-01-15 18:59:59+0530"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"2024-01-15", std::nullopt},
      {"2024-01-15 18:59:59Z", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parseArxivPublished(in), want) << in;
}

// The middle entry is there to be skipped for its blank id, and the last has a date without a
// time. A check below expects the line break and indent inside the first title, so reformatting
// this text breaks it.
constexpr std::string_view kFeed = R"(<?xml version="1.0" encoding="UTF-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <title>ArXiv Query: search_query=all:dark matter</title>
  <id>http://arxiv.org/api/feed-id</id>
  <entry>
    <id>http://arxiv.org/abs/2401.00001v1</id>
    <published>2024-01-15T18:59:59Z</published>
    <title>  Dark matter
  halos  </title>
    <summary>
      We study halos.
    </summary>
  </entry>
  <entry>
    <title>No identifier</title>
    <id>   </id>
  </entry>
  <entry>
    <title>Second</title>
    <id>http://arxiv.org/abs/2401.00002v1</id>
    <published>2024-01-15</published>
  </entry>
</feed>
)";

TEST(ParseArxivAtomTest, BuildsOneResultPerEntryWithTitleAndID) {
  auto results = parseArxivAtom(kFeed);
  ASSERT_TRUE(results.has_value()) << results.error().message();
  ASSERT_EQ(results->size(), 2u);

  const contracts::MainResult& first = (*results)[0];
  EXPECT_EQ(first.title, "Dark matter\n  halos");
  EXPECT_EQ(first.content, "We study halos.");
  EXPECT_EQ(first.url, "http://arxiv.org/abs/2401.00001v1");
  EXPECT_EQ(first.pubdate, "2024-01-15 18:59:59+0000");
  expectEngineResult(first, "arxiv", "science");

  const contracts::MainResult& second = (*results)[1];
  EXPECT_EQ(second.title, "Second");
  EXPECT_EQ(second.content, "");
  EXPECT_EQ(second.pubdate, std::nullopt);
}

// Feeds that parse, and the titles of the results they give.
TEST(ParseArxivAtomTest, WalksElementsByLocalNameAndDirectText) {
  struct Case {
    std::string name;
    std::string feed;
    std::vector<std::string> titles;
  };
  // Only text directly inside the field counts, so the title with a bold child gives A B, the
  // pieces on either side of it. An inner entry discards the outer one, and the id that follows it
  // makes no second row. The literal for the accented letter is split before the A, a hex digit
  // that would otherwise join the \xA9 escape.
  const std::vector<Case> cases = {
      {"empty body", "", {}},
      {"only white space", " \n\t", {}},
      {"declaration and comment only", "<?xml version=\"1.0\"?><!-- nothing -->", {}},
      {"prefixes and capitals",
       R"(<a:feed xmlns:a="http://www.w3.org/2005/Atom"><a:Entry><a:TITLE>T</a:TITLE>)"
       R"(<a:Id>i</a:Id></a:Entry></a:feed>)",
       {"T"}},
      {"feed title and id never fill an entry",
       "<feed><title>Feed</title><id>f</id><entry><title>T</title></entry></feed>",
       {}},
      {"child elements are skipped with their text",
       "<feed><entry><title>A <b>bold <i>x</i></b>B</title><id>1</id></entry></feed>",
       {"A B"}},
      {"cdata, entities and character references",
       "<feed><entry><title><![CDATA[x < y]]> &amp; &#233;&#x41;</title><id>1</id></entry></feed>",
       {"x < y & \xC3\xA9"
        "A"}},
      {"a later element anywhere in the entry replaces the value",
       "<feed><entry><title>a</title><author><title>b</title></author><id>1</id></entry></feed>",
       {"b"}},
      {"an inner entry replaces the outer one",
       "<feed><entry><title>outer</title><entry><title>inner</title><id>1</id></entry>"
       "<id>2</id></entry></feed>",
       {"inner"}},
      {"an entry tag inside a field does not start an entry",
       "<feed><entry><title>t<entry/></title><id>1</id></entry></feed>",
       {"t"}},
      {"utf-8 declared in lower case",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><feed><entry><title>t</title><id>1</id>"
       "</entry></feed>",
       {"t"}},
  };
  for (const Case& c : cases) {
    auto results = parseArxivAtom(c.feed);
    ASSERT_TRUE(results.has_value()) << c.name << ": " << results.error().message();
    std::vector<std::string> titles;
    for (const auto& r : *results) titles.emplace_back(r.title);
    EXPECT_EQ(titles, c.titles) << c.name;
  }
}

// XML predefines five entities and nbsp is not among them. A reference to an entity declared in
// the feed's own DOCTYPE fails too, whether its value is inline or SYSTEM. The ISO-8859-1 feed
// fails for its declared encoding alone, as its bytes are plain ASCII. The last two have an
// unbound prefix and a second root.
TEST(ParseArxivAtomTest, FailsOnDocumentsThatAreNotWellFormed) {
  const std::vector<std::string> feeds = {
      "<feed><entry></feed>",
      "<feed><entry><title>abc",
      "<feed><entry><title>&nbsp;</title><id>1</id></entry></feed>",
      R"(<!DOCTYPE feed [<!ENTITY x "y">]><feed><entry><title>&x;</title><id>1</id></entry></feed>)",
      R"(<!DOCTYPE feed [<!ENTITY x SYSTEM "file:///etc/passwd">]><feed><title>&x;</title></feed>)",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><feed/>",
      "<feed><title>\xFF</title></feed>",
      "<a:feed/>",
      "<feed/><feed/>",
  };
  for (const std::string& feed : feeds) {
    auto results = parseArxivAtom(feed);
    EXPECT_FALSE(results.has_value()) << feed;
  }
}

TEST(ArxivEngineTest, SendsTheTrimmedQueryAndTheOffsetOfThePage) {
  struct Case {
    std::string query;
    std::int64_t pageno;
    std::string want;
  };
  // start is (page - 1) * 10, so page 3 gives 20. Page 0 counts as page 1, and for the largest
  // page number, where the product would overflow, start is held at the largest 64-bit integer.
  // The query is trimmed before it is encoded, with + for a blank and %3A for a colon.
  const std::vector<Case> cases = {
      {"quantum computing", 1, "max_results=10&search_query=all%3Aquantum+computing&start=0"},
      {"  dark matter \t", 3, "max_results=10&search_query=all%3Adark+matter&start=20"},
      {"\xC3\xA9&x=1/2", 2, "max_results=10&search_query=all%3A%C3%A9%26x%3D1%2F2&start=10"},
      {"q", 0, "max_results=10&search_query=all%3Aq&start=0"},
      {"q", std::numeric_limits<std::int64_t>::max(),
       "max_results=10&search_query=all%3Aq&start=9223372036854775807"},
  };
  MockedEngine<ArxivEngine> env;
  for (const Case& c : cases) {
    ASSERT_TRUE(env.search(searchRequest(c.query, c.pageno)).has_value()) << c.query;
    // The server keeps the requests of earlier cases, so the last one belongs to this case. The
    // total after the loop shows that no search sent a second one.
    auto sent = env.server.requests().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path(), "/api/query");
    EXPECT_EQ(sent.query(), c.want);
    EXPECT_EQ(sent.body, "");
    EXPECT_FALSE(sent.header("Accept-Language"));
  }
  EXPECT_EQ(env.server.requests().size(), cases.size());
}

TEST(ArxivEngineTest, AnswersWithTheEntriesOfTheFeed) {
  MockedEngine<ArxivEngine> env;
  // The last argument matches the rows to expect: 2 from kFeed, 0 from an empty body or a feed
  // without entries. Status 203 is read like 200.
  env.expectServed(mockReply(200, std::string(kFeed)), " dark matter ", 2);
  env.expectServed(mockReply(203, std::string(kFeed)), " dark matter ", 2);
  env.expectServed(mockReply(200, ""), " dark matter ", 0);
  env.expectServed(mockReply(200, "<feed><title>none</title></feed>"), " dark matter ", 0);

  const std::string malformed = "<feed><entry><title>a</entry></feed>";
  // The expected message comes from the parser itself, so the check does not depend on its
  // wording.
  env.expectFailure(mockReply(200, malformed), parseArxivAtom(malformed).error().message());
}

}  // namespace
}  // namespace sondrel::engines
