/*
 * Pins down how several search responses are folded into one, and how a result's URL is reduced to
 * the key used to spot repeats. The merge tests pass a list of responses to mergeResponses and
 * check that the first occurrence survives, in input order, while later repeats are dropped or
 * kept by the rule of their list. The key tests cover the URL forms on their own, and the repeat
 * test then combines such URLs with engine names and titles.
 */
#include "search/merge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "support/result_titles.h"

namespace sondrel::search {
namespace {

using contracts::JsonObjectRef;
using contracts::MainResult;
using contracts::SearchResponse;
using contracts::UnresponsiveEngine;
using testing::titles;
using Strings = std::vector<std::string>;

// The URL stays optional because the tests need both an absent one and an empty one; the merge
// must treat the two as equal.
MainResult result(std::string engine, std::string title, std::optional<std::string> url) {
  MainResult r;
  r.title = std::move(title);
  r.url = std::move(url);
  r.engine = std::move(engine);
  return r;
}

// Gives a shared pointer, so a test can check both that an answer has equal content and that it is
// the very same object.
JsonObjectRef object(std::vector<json::Object::Member> members) {
  return std::make_shared<const json::Object>(json::Object::fromMembers(std::move(members)));
}

void expectAllListsPresent(const SearchResponse& resp) {
  EXPECT_TRUE(resp.results && resp.answers && resp.corrections && resp.infoboxes &&
              resp.suggestions && resp.unresponsiveEngines);
}

TEST(MergeResponsesTest, NothingToMergeGivesPresentEmptyLists) {
  const SearchResponse merged = mergeResponses({});
  EXPECT_EQ(merged.query, "");
  EXPECT_EQ(merged.numberOfResults, 0);
  expectAllListsPresent(merged);
  EXPECT_TRUE(merged.results->empty() && merged.answers->empty() && merged.corrections->empty() &&
              merged.infoboxes->empty() && merged.suggestions->empty() &&
              merged.unresponsiveEngines->empty());
}

TEST(MergeResponsesTest, FirstNonEmptyQueryAndLargestCount) {
  struct Case {
    Strings queries;
    std::vector<std::int64_t> counts;
    std::string query;
    std::int64_t count;
  };
  // The count never falls below zero: {10, -5, 3} gives 10, but {-1, -2} gives 0. Empty queries
  // are passed over, so "x" wins as the first one with text.
  const std::vector<Case> cases = {
      {{"", "x", "y"}, {10, -5, 3}, "x", 10},
      {{"", ""}, {-1, -2}, "", 0},
  };
  for (const auto& c : cases) {
    std::vector<SearchResponse> responses;
    for (std::size_t i = 0; i < c.queries.size(); ++i) {
      SearchResponse r;  // every list absent
      r.query = c.queries[i];
      r.numberOfResults = c.counts[i];
      responses.push_back(r);
    }
    const SearchResponse merged = mergeResponses(responses);
    EXPECT_EQ(merged.query, c.query);
    EXPECT_EQ(merged.numberOfResults, c.count);
    expectAllListsPresent(merged);
  }
}

TEST(ResultURLKeyTest, HostAndDecodedPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://u:p@Ex.org:81/a%20b?q=1#f", "Ex.org:81/a b"},
      {"", ""},
      {"bare word", "bare word"},
      {"/rel/Path?q", "/rel/Path?q"},
      {"http:///nohost", "http:///nohost"},
      // Plain URLs, and the bytes at which a plain reading has to stop.
      {"https://Ex.org/a/b;c=d@e:f?x=/y?#z/?", "Ex.org/a/b;c=d@e:f"},
      {"http://h:/p", "h:/p"},
      {"http://h:8080?q", "h:8080"},
      {"http://h#f", "h"},
      {"http://a-b.c_d~!$&'()*+,;=/p", "a-b.c_d~!$&'()*+,;=/p"},
      {"http://[::1]:80/p", "[::1]:80/p"},
      {"http://h/a b?q=|", "h/a b"},
      {"http://h/%zz", "http://h/%zz"},
      {"http://h/p?%41#%42", "h/p"},
      {"http://h:8x/p", "http://h:8x/p"},
      {"http://h/p#a#b", "h/p"},
      {"1http://h/p", "1http://h/p"},
      // Hosts and paths in UTF-8 decode as their escapes do.
      {"https://müller.example/a", "müller.example/a"},
      {"https://m%C3%BCller.example/a", "müller.example/a"},
      {"http://h/stra%C3%9Fe", "h/straße"},
      {"http://h/straße?q=ü", "h/straße"},
      {"https://Müller.example:8443/straße#ü", "Müller.example:8443/straße"},
      {"https://jörg@bücher.example/a b", "bücher.example/a b"},
      {"http://mü ller.example/", "http://mü ller.example/"},
  };
  for (const auto& [url, key] : cases) EXPECT_EQ(resultURLKey(url), key) << url;
}

// A query the plain reading cannot take sends the URL through the full parser; the key must not
// change with the path taken.
TEST(ResultURLKeyTest, FullParseAgreesWithThePlainReading) {
  for (std::string url : {"https://Ex.org/a/b;c=d@e:f", "http://h:/p", "http://h:8080", "http://h",
                          "http://a-b.c_d~!$&'()*+,;=/p"}) {
    // The space and the "|" sit in the query and fragment, which the key leaves out, so adding
    // them must not change the result.
    EXPECT_EQ(resultURLKey(url + "?q=a b#x|y"), resultURLKey(url)) << url;
  }
}

TEST(MergeResponsesTest, DropsRepeatsUnderOneEngineOnly) {
  SearchResponse first;
  first.results = {
      result("wikipedia", "1 Page", "http://ex.org/p"),
      result("wikipedia", "1 PAGE", "https://ex.org/p?x=1#frag"),  // repeat of the first
      result("braveapi", "1 page", "http://ex.org/p"),             // other engine: kept
      result("e", "host case", "http://ex.org/"),
      result("e", "host case", "http://EX.org/"),  // host keeps its case: kept
      result("e", "slash", "http://ex.org"),
      result("e", "slash", "http://ex.org/"),  // "" and "/" differ: kept
      result("e", "no url", std::nullopt),
      result("e", "ÉTÉ", "http://h"),
      result("E", "été", "http://h#x"),  // repeat: case folds beyond ASCII too
      result("e", "a|h", ""),
      result("e", "a", "h|"),  // engine, title and URL are compared apart: kept
  };
  SearchResponse second;
  second.results = {
      result("e", "no url", ""),                         // repeat of the absent URL
      result("WIKIPEDIA", "1 page", "http://ex.org/p"),  // repeat across responses
      result("e", "new", "x"),
  };
  const SearchResponse merged = mergeResponses({first, second});
  // Of the twelve results in the first response two are repeats, and of the three in the second
  // only "new" is not, which leaves eleven.
  EXPECT_EQ(titles(merged), (Strings{"1 Page", "1 page", "host case", "host case", "slash", "slash",
                                     "no url", "ÉTÉ", "a|h", "a", "new"}));
  // The titles alone cannot tell which "1 page" survived; the engine shows that it is the one from
  // the first response.
  EXPECT_EQ((*merged.results)[1].engine, "braveapi");
}

TEST(MergeResponsesTest, AnswersAreComparedByTheirJSONText) {
  // The second response holds the same members in another order and as 1.0 and 2.0. It still
  // counts as a repeat, so neither member order nor the way the number was given matters.
  const JsonObjectRef first = object({{"a", 1}, {"b", 2}});
  // NaN has no form in JSON, so this object has no text to be compared by.
  const JsonObjectRef nan = object({{"x", std::nan("")}});
  SearchResponse one;
  one.answers = {first, nullptr, nan};
  SearchResponse two;
  two.answers = {object({{"b", 2.0}, {"a", 1.0}}), nullptr, nan, object({{"a", 2}})};
  const SearchResponse merged = mergeResponses({one, two});
  // Three answers come from the first response; the second adds its NaN object and {"a": 2}, while
  // its reordered object and its null are repeats. The indexing below needs all five, hence
  // ASSERT.
  ASSERT_EQ(merged.answers->size(), 5u);
  EXPECT_EQ((*merged.answers)[0], first);  // the same object, not a copy
  EXPECT_EQ((*merged.answers)[1], nullptr);
  EXPECT_EQ((*merged.answers)[2], nan);
  EXPECT_EQ((*merged.answers)[3], nan);  // unwritable answers never count as repeats
  // Both sides are objects here, so this compares content, unlike the pointer checks above.
  EXPECT_EQ(*(*merged.answers)[4], json::Object::fromMembers({{"a", 2}}));
}

TEST(MergeResponsesTest, TextListsDropRepeatsInfoboxesAndUnresponsiveKeepAll) {
  const JsonObjectRef box = object({{"id", "x"}});
  SearchResponse one;
  // An empty text is a value like any other: it is kept once, and the one in the second response
  // is its repeat.
  one.corrections = {"a", "a", ""};
  one.suggestions = {"s", "t"};
  one.infoboxes = {box};
  one.unresponsiveEngines = {{UnresponsiveEngine{"braveapi", "unauthorized"}}};
  SearchResponse two;
  two.corrections = {"", "b"};
  two.suggestions = {"t", "s", "u"};
  two.infoboxes = {box};
  two.unresponsiveEngines = {{UnresponsiveEngine{"braveapi", "unauthorized"}}};
  const SearchResponse merged = mergeResponses({one, two});
  EXPECT_EQ(*merged.corrections, (Strings{"a", "", "b"}));
  EXPECT_EQ(*merged.suggestions, (Strings{"s", "t", "u"}));
  // Even the same shared object given twice is listed twice.
  EXPECT_EQ(merged.infoboxes->size(), 2u);
  EXPECT_EQ(*merged.unresponsiveEngines,
            (std::vector<UnresponsiveEngine>(2, UnresponsiveEngine{"braveapi", "unauthorized"})));
}

}  // namespace
}  // namespace sondrel::search
