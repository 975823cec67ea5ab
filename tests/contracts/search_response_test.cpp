/*
 * Feeds JSON replies to readSearchResponse and checks the fields, the error texts and the JSON
 * that writeSearchResponseJSON makes of the outcome. Several tests compare the written text as a
 * whole, so member order, escaping and number format are fixed here too. Results, answers and
 * infoboxes keep members that have no typed field, while unknown members of the reply itself are
 * dropped. Later tests cover limits on count and depth, failed writes and the lifetime of the
 * texts read.
 */
#include "contracts/search_response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "json/reader.h"

namespace sondrel::contracts {
namespace {

// EXPECT_TRUE is used because ASSERT_TRUE returns without a value and so cannot stand in a
// function that returns a string.
std::string writeResponse(const SearchResponse& response) {
  std::string out;
  const auto written = writeSearchResponseJSON(response, out);
  EXPECT_TRUE(written.has_value()) << written.error().message();
  return out;
}

TEST(SearchResponseTest, ReadsAReplyAndWritesItBack) {
  const std::string_view reply = R"({
    "query": "q<",
    "number_of_results": 1200,
    "results": [
      {"title": "A", "url": 5, "zeta": [1, 2], "alpha": {"b": 1.50}},
      null,
      {}
    ],
    "answers": [{"answer": "x", "score": 1.50, "n": [2, 1e-7, 120]}, null],
    "corrections": ["c", null],
    "infoboxes": [{"infobox": "i", "attributes": [{"label": "l", "value": 1E2}]}],
    "suggestions": [],
    "unresponsive_engines": [["e1", "timeout"], ["e2"], [], null, ["e3", "r", "extra", 5]],
    "extra": {"ignored": true}
  } trailing bytes)";
  auto response = readSearchResponse(reply);
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->query, "q<");
  EXPECT_EQ(response->numberOfResults, 1200);
  ASSERT_TRUE(response->results.has_value());
  ASSERT_EQ(response->results->size(), 3u);
  EXPECT_EQ((*response->results)[0].title, "A");
  // A null element leaves raw null and is written from the typed fields with their defaults,
  // whereas {} comes back as {} with nothing filled in.
  EXPECT_EQ((*response->results)[1].raw, nullptr);
  ASSERT_TRUE(response->answers.has_value());
  EXPECT_EQ((*response->answers)[1], nullptr);
  // Entries become pairs whatever their length: a missing name or reason reads as an empty text,
  // [] and null both give two empty texts, and items after the second are dropped, even the number
  // 5.
  const std::vector<UnresponsiveEngine> unresponsive = {
      {"e1", "timeout"}, {"e2", ""}, {"", ""}, {"", ""}, {"e3", "r"}};
  EXPECT_EQ(response->unresponsiveEngines, unresponsive);
  // Members inside results, answers and infoboxes come out sorted by key. Number format depends on
  // the place: 1.50 in the first result keeps its spelling, but the answer's 1.50 becomes 1.5 and
  // the infobox's 1E2 becomes 100. The null correction turns into an empty string, while the null
  // answer stays null.
  EXPECT_EQ(writeResponse(*response),
            R"({"query":"q\u003c","number_of_results":1200,"results":[)"
            R"({"alpha":{"b":1.50},"title":"A","url":5,"zeta":[1,2]},)"
            R"({"category":"","close_group":false,"content":"","engine":"","engines":null,)"
            R"("open_group":false,"parsed_url":null,"positions":null,"priority":"",)"
            R"("pubdate":null,"score":0,"template":"","title":"","url":null},{}],)"
            R"("answers":[{"answer":"x","n":[2,1e-7,120],"score":1.5},null],)"
            R"("corrections":["c",""],)"
            R"("infoboxes":[{"attributes":[{"label":"l","value":100}],"infobox":"i"}],)"
            R"("suggestions":[],)"
            R"("unresponsive_engines":[["e1","timeout"],["e2",""],["",""],["",""],["e3","r"]]})");
}

TEST(SearchResponseTest, KeysMatchExactlyFirstThenIgnoringCase) {
  struct Case {
    std::string_view reply, query;
    std::int64_t count;
  };
  // In the second case the exact key wins over the folded ones before and after it, so position
  // does not decide. In the third, quer is one letter short and queryx one too long, and neither
  // is taken for query.
  const Case cases[] = {
      {R"({"Query":"a","NUMBER_of_Results":3})", "a", 3},
      {R"({"QUERY":"upper","query":"exact","Query":"mixed"})", "exact", 0},
      {R"({"quer":"no","queryx":"no"})", "", 0},
  };
  for (const Case& c : cases) {
    auto response = readSearchResponse(c.reply);
    ASSERT_TRUE(response.has_value()) << c.reply << ": " << response.error().message();
    EXPECT_EQ(response->query, c.query) << c.reply;
    EXPECT_EQ(response->numberOfResults, c.count) << c.reply;
  }
  auto folded = readSearchResponse(R"({"Results":[{"title":"t"}],"SUGGESTIONS":["s"]})");
  ASSERT_TRUE(folded.has_value());
  ASSERT_TRUE(folded->results.has_value());
  EXPECT_EQ(folded->results->at(0).title, "t");
  EXPECT_EQ(folded->suggestions, std::vector<std::string>{"s"});
}

// A null query or count reads as its default, an empty text or 0, but a missing or null list is
// kept apart from an empty one: it is written as null, not [].
TEST(SearchResponseTest, MissingAndNullListsStayAbsentAndWriteNull) {
  for (std::string_view reply : {"{}", "null",
                                 R"({"query":null,"number_of_results":null,"results":null,)"
                                 R"("answers":null,"corrections":null,"infoboxes":null,)"
                                 R"("suggestions":null,"unresponsive_engines":null})"}) {
    auto response = readSearchResponse(reply);
    ASSERT_TRUE(response.has_value()) << reply;
    EXPECT_EQ(writeResponse(*response),
              R"({"query":"","number_of_results":0,"results":null,"answers":null,)"
              R"("corrections":null,"infoboxes":null,"suggestions":null,)"
              R"("unresponsive_engines":null})");
  }
  // emptyResponse starts with the lists present and empty, so tests below can push into answers
  // and results without creating them first.
  EXPECT_EQ(writeResponse(emptyResponse("a&b")),
            R"({"query":"a\u0026b","number_of_results":0,"results":[],"answers":[],)"
            R"("corrections":[],"infoboxes":[],"suggestions":[],"unresponsive_engines":[]})");
}

// One bad element costs the whole reply, and the message names its place and what was found. 1e2
// is refused as a count although it equals 100, and 9223372036854775808 is one above the largest
// signed 64-bit integer. -1e400 is beyond the range of a double and fails even deep inside an
// infobox. A reply that is cut short fails although its query was complete.
TEST(SearchResponseTest, WrongTypesFailTheWholeRead) {
  struct Case {
    std::string_view reply, message;
  };
  const Case cases[] = {
      {R"({"number_of_results":12.5})",
       "invalid number_of_results: expected a 64-bit integer, got the number 12.5"},
      {R"({"number_of_results":1e2})",
       "invalid number_of_results: expected a 64-bit integer, got the number 1e2"},
      {R"({"number_of_results":9223372036854775808})",
       "invalid number_of_results: expected a 64-bit integer, got the number "
       "9223372036854775808"},
      {R"({"number_of_results":"3"})",
       "invalid number_of_results: expected a 64-bit integer, got a string"},
      {R"({"query":5})", "invalid query: expected a string, got the number 5"},
      {R"({"results":{}})", "invalid results: expected an array, got an object"},
      {R"({"results":[{},"x"]})",
       "results[1]: invalid result: expected an object or null, got a string"},
      {R"({"answers":[1]})", "invalid answers[0]: expected an object or null, got the number 1"},
      {R"({"infoboxes":[{"a":[{"b":-1e400}]}]})",
       "invalid infoboxes[0]: number out of range: -1e400"},
      {R"({"corrections":[true]})", "invalid corrections[0]: expected a string, got true"},
      {R"({"suggestions":"s"})", "invalid suggestions: expected an array, got a string"},
      {R"({"unresponsive_engines":["e"]})",
       "invalid unresponsive_engines[0]: expected an array of strings, got a string"},
      {R"({"unresponsive_engines":[["e",1]]})",
       "invalid unresponsive_engines[0][1]: expected a string, got the number 1"},
      {"[]", "invalid response: expected an object, got an array"},
      {R"({"query":"x","results":[)", "unexpected end of input"},
      {"", "unexpected end of input"},
      {"<html>", "syntax error"},
  };
  for (const Case& c : cases) {
    auto response = readSearchResponse(c.reply);
    ASSERT_FALSE(response.has_value()) << c.reply;
    EXPECT_EQ(response.error().message(), c.message);
  }
}

// A reply's results are bounded in number, not only the reply in bytes: each takes about a
// hundred times the bytes of "{}".
TEST(SearchResponseTest, RepliesWithMoreResultsThanAnyPageHoldFail) {
  const auto reply = [](std::size_t results) {
    std::string text = R"({"results":[)";
    for (std::size_t i = 0; i < results; ++i) text.append(i > 0 ? ",{}" : "{}");
    return text + "]}";
  };
  // The bound is inclusive: kMaxResultsPerReply results pass and one more fails. The message below
  // spells out 10000, so it has to change together with the constant.
  auto most = readSearchResponse(reply(kMaxResultsPerReply));
  ASSERT_TRUE(most.has_value()) << most.error().message();
  EXPECT_EQ(most->results->size(), kMaxResultsPerReply);
  auto more = readSearchResponse(reply(kMaxResultsPerReply + 1));
  ASSERT_FALSE(more.has_value());
  EXPECT_EQ(more.error().message(), "invalid results: expected at most 10000 elements, got 10001");
}

// A reply nested as deep as the reader allows is read, copied and written without recursion,
// inside a result's parsed_url and inside an answer.
TEST(SearchResponseTest, DeeplyNestedMembersAreSafe) {
  const std::size_t depth = json::kMaxDepth - 3;  // below the reply, list and element
  // For a depth of 2 this would be [[1]]. The same text goes into the result and the answer, each
  // three levels down, so both nest kMaxDepth levels in total.
  std::string nested(depth, '[');
  nested += '1';
  nested.append(depth, ']');
  const std::string reply =
      R"({"results":[{"parsed_url":)" + nested + R"(}],"answers":[{"a":)" + nested + "}]}";
  auto response = readSearchResponse(reply);
  ASSERT_TRUE(response.has_value()) << response.error().message();
  const SearchResponse copy = *response;
  EXPECT_TRUE(*copy.results->at(0).parsedURL == *response->results->at(0).parsedURL);
  std::string out;
  ASSERT_TRUE(writeSearchResponseJSON(copy, out).has_value());
  EXPECT_NE(out.find(nested), std::string::npos);
}

// JSON has no spelling for NaN or infinity, so neither response can be written. The number reaches
// the writer once through a json::Object and once through a struct field.
TEST(SearchResponseTest, WriteFailureLeavesOutputUnchanged) {
  SearchResponse badAnswer = emptyResponse("q");
  badAnswer.answers->push_back(
      std::make_shared<const json::Object>(json::Object::fromMembers({{"score", NAN}})));
  SearchResponse badResult = emptyResponse("q");
  badResult.results->emplace_back().score = INFINITY;
  for (const SearchResponse& response : {badAnswer, badResult}) {
    std::string out = "kept";
    EXPECT_FALSE(writeSearchResponseJSON(response, out).has_value());
    EXPECT_EQ(out, "kept");
  }
}

// Results, answers and infoboxes borrow their texts from the document they were read from and
// keep it alive: the body may go, and the response read in place may outlive the reply.
TEST(SearchResponseTest, ReadValuesOutliveTheBody) {
  const std::string_view reply =
      R"({"query":"q","results":[{"title":"t\u00e9","url":"https://a.example/x?y=1&z=2",)"
      R"("parsed_url":["https","a.example"],"n":1.50}],"answers":[{"answer":"a\"b"}],)"
      R"("infoboxes":[{"infobox":"i","urls":[{"title":"u"}]}]})";
  const std::string expected =
      R"({"query":"q","number_of_results":0,"results":[{"n":1.50,)"
      R"("parsed_url":["https","a.example"],"title":"té",)"
      R"("url":"https://a.example/x?y=1\u0026z=2"}],"answers":[{"answer":"a\"b"}],)"
      R"("corrections":null,"infoboxes":[{"infobox":"i","urls":[{"title":"u"}]}],)"
      R"("suggestions":null,"unresponsive_engines":null})";
  std::optional<SearchResponse> copied, inPlace;
  {
    std::string body(reply);
    auto read = readSearchResponse(body);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    copied = std::move(*read);
    // Overwriting the body before it is destroyed makes a text that still points into it show up
    // as x characters; freed memory might by chance still hold the right bytes.
    body.assign(body.size(), 'x');
  }
  {
    std::string body;
    // With this reserve the assignment below needs no new buffer, so the string moved into the
    // reader has at least 64 bytes of spare capacity behind its text.
    body.reserve(reply.size() + 64);
    body = reply;
    auto read = readSearchResponseInPlace(std::move(body));
    ASSERT_TRUE(read.has_value()) << read.error().message();
    inPlace = std::move(*read);
  }
  EXPECT_EQ(writeResponse(*copied), expected);
  EXPECT_EQ(writeResponse(*inPlace), expected);
  EXPECT_EQ((*inPlace->results)[0].title, "té");
}

}  // namespace
}  // namespace sondrel::contracts
