/*
 * Checks BraveEngine from the parsing of dates and replies up to the engine as the registry builds
 * it, with a mock server in place of the service. A search checks the key, then the access token,
 * then the query, and a stop at one of these is an ordinary response made without a request. A bad
 * status, a reply of the wrong shape or a time-out is an error instead. The tests therefore look
 * at both the response and the requests the server recorded.
 */
#include "engines/brave.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "contracts/search_response.h"
#include "engines/engine_test_env.h"
#include "engines/factory.h"
#include "support/mock_http_server.h"
#include "support/run_coroutine.h"

namespace sondrel::engines {
namespace {

using contracts::SearchRequest;
using contracts::SearchResponse;
using contracts::UnresponsiveEngine;

constexpr std::string_view kKey = "key-5f1c2a";
// The text a request's own token must equal. Some wrong tokens below are near copies of it spelled
// out by hand, so they have to change along with it.
constexpr std::string_view kGate = "gate-9d3e7b";

TEST(ParseBraveAgeTest, KeepsAbsoluteTimesOnly) {
  // A date alone is read as midnight at +0000, but a time without an offset is refused, as is an
  // offset without its colon. Printed times keep their offset and lose the fraction of a second.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"2024-03-05T08:09:10.5+01:00", "2024-03-05 08:09:10+0100"},
      {" 2024-03-05T08:09:10Z ", "2024-03-05 08:09:10+0000"},
      {"2024-03-05T08:09:10-07:30", "2024-03-05 08:09:10-0730"},
      {"2024-03-05", "2024-03-05 00:00:00+0000"},
      {"2024-02-29", "2024-02-29 00:00:00+0000"},
      {"2024-03-05T08:09:10", std::nullopt},
      {"2024-03-05T08:09:10+0100", std::nullopt},
      {"3 days ago", std::nullopt},
      {"March 5, 2024", std::nullopt},
      {"05 Mar 2024", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const auto& [age, want] : cases) EXPECT_EQ(parseBraveAge(age), want) << age;
}

TEST(ReadBraveReplyTest, DatesTheRowByAgeElsePageAge) {
  struct Case {
    std::string members;  // the result's age and page_age, as JSON members
    std::optional<std::string> want;
  };
  // page_age counts only when age is no absolute time. It is read more leniently:
  // 2024-05-01T12:30:00 without an offset is taken as +0000, a form that age refuses. Without the
  // seconds it still gives no date.
  const std::vector<Case> cases = {
      {R"("age":"2024-03-05T08:09:10+01:00","page_age":"2024-05-01T12:30:00")",
       "2024-03-05 08:09:10+0100"},
      {R"("age":"2024-03-05","page_age":"2024-05-01T12:30:00")", "2024-03-05 00:00:00+0000"},
      {R"("age":"3 days ago","page_age":"2024-05-01T12:30:00")", "2024-05-01 12:30:00+0000"},
      {R"("age":"May 1, 2024","page_age":"2024-05-01T12:30:00-04:00")", "2024-05-01 12:30:00-0400"},
      {R"("age":null,"page_age":" 2024-05-01T12:30:00.5Z ")", "2024-05-01 12:30:00+0000"},
      {R"("age":"3 days ago","page_age":"2024-05-01T12:30")", std::nullopt},
      {R"("age":"3 days ago","page_age":null)", std::nullopt},
      {R"("age":"3 days ago")", std::nullopt},
  };
  std::string body = R"({"web":{"results":[)";
  for (const Case& c : cases) {
    // The cases become results of one reply in the same order, so row i belongs to case i. The
    // comma test compares addresses, which works only because c is a reference into cases. Each
    // result has a url because rows with a blank one are dropped.
    body +=
        (&c == &cases.front() ? "" : ",") + (R"({"url":"https://a.example/",)" + c.members) + "}";
  }
  body += "]}}";
  Result<std::vector<contracts::MainResult>> rows = readBraveReply(body);
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  ASSERT_EQ(rows->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ((*rows)[i].pubdate, cases[i].want) << cases[i].members;
  }
}

TEST(ConstantTimeEqualsTest, ComparesWholeTexts) {
  EXPECT_TRUE(constantTimeEquals("secret", "secret"));
  // The shorter and longer texts would match if only the common length were compared, and the
  // doubled one also if the expected text were repeated to fit.
  for (std::string_view given : {"", "secre", "secrex", "Secret", "secret ", "secretsecret"}) {
    EXPECT_FALSE(constantTimeEquals(given, "secret")) << given;
  }
}

// Each test gets its own server and client, so recorded requests start from none.
class BraveSearchTest : public ::testing::Test {
 protected:
  // Builds a new engine for each call and runs the search to its end before that engine is
  // destroyed. client_ is read at each call, so a test may replace it midway. The default gate is
  // empty, which lets requests through without a token.
  Result<SearchResponse> search(const SearchRequest& request, std::string key = std::string(kKey),
                                std::string gate = "") {
    EngineSettings settings;
    settings.braveBaseURL = server_.baseURL();
    BraveEngine engine(client_, std::move(key), std::move(gate), 20, settings);
    return testing::runCoroutine(engine.search(request));
  }

  static SearchRequest requestFor(std::string query, std::string token = "") {
    SearchRequest request;
    request.query = std::move(query);
    request.accessToken = std::move(token);
    return request;
  }

  std::shared_ptr<const net::HttpClient> client_ = net::newHttpClient(std::chrono::seconds(10));
  testing::MockHttpServer server_;
};

TEST_F(BraveSearchTest, SendsQueryPagingFiltersAndKey) {
  struct Case {
    std::string query;
    std::int64_t pageno;
    std::int64_t safesearch;
    std::optional<std::string> timeRange;
    std::optional<std::string> want;  // absent: no request, and no results
  };
  // offset counts pages, not rows: page 3 gives offset=2, and page 0 is treated as page 1. Page 10
  // is the last one sent; beyond it the answer has no rows and no request is made. Safesearch 1
  // and 2 both become strict, and 0 leaves the parameter out. Only the exact words day, week,
  // month and year set freshness; other texts such as Month or pw are ignored, not refused.
  const std::vector<Case> cases = {
      {"  a b ", 1, 0, std::nullopt, "count=20&offset=0&q=a+b"},
      {"x", 0, 0, "day", "count=20&freshness=pd&offset=0&q=x"},
      {"x", 2, 1, "week", "count=20&freshness=pw&offset=1&q=x&safesearch=strict"},
      {"x", 3, 2, "month", "count=20&freshness=pm&offset=2&q=x&safesearch=strict"},
      {"x", 10, 0, "year", "count=20&freshness=py&offset=9&q=x"},
      {"x", 1, 0, "Month", "count=20&offset=0&q=x"},
      {"x", 1, 0, "past_week", "count=20&offset=0&q=x"},
      {"x", 1, 0, "pw", "count=20&offset=0&q=x"},
      {"x", 1, 0, "", "count=20&offset=0&q=x"},
      {"x", 11, 0, "day", std::nullopt},
      {"x", INT64_MAX, 1, std::nullopt, std::nullopt},
  };
  server_.setReply({.body = "{}"});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pageno) + " " + c.timeRange.value_or("-"));
    SearchRequest request = requestFor(c.query);
    request.pageno = c.pageno;
    request.safesearch = c.safesearch;
    request.timeRange = c.timeRange;
    // The cases share one server, so a request shows as the count rising by one and its absence as
    // the count staying put.
    const std::size_t before = server_.requests().size();
    Result<SearchResponse> response = search(request);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    expectServedResponse(*response, c.query, 0);
    if (!c.want) {
      EXPECT_EQ(server_.requests().size(), before);
      continue;
    }
    ASSERT_EQ(server_.requests().size(), before + 1);
    testing::RecordedRequest sent = server_.requests().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path(), "/res/v1/web/search");
    EXPECT_EQ(sent.query(), c.want);
    EXPECT_EQ(sent.header("X-Subscription-Token"), kKey);
  }
}

TEST_F(BraveSearchTest, KeyThenGateThenQueryDecideWithoutARequest) {
  struct Case {
    std::string key;
    std::string gate;
    std::string token;
    std::string query;
    std::optional<std::string> reason;  // absent: the blank-query response
  };
  const std::string key(kKey);
  const std::string gate(kGate);
  // Where several checks would fail, the first decides: a blank key wins over a wrong token and a
  // blank query, and a wrong token over a blank query. The near misses differ in the case of the
  // last letter or by one character in length. A gate of blanks counts as no gate, so the empty
  // token passes.
  const std::vector<Case> cases = {
      {"", "", "", "q", "missing_api_key"},
      {" \t", gate, "wrong", " ", "missing_api_key"},
      {key, gate, "", "q", "unauthorized"},
      {key, gate, "gate-9d3e7B", "q", "unauthorized"},
      {key, gate, "gate-9d3e7", "q", "unauthorized"},
      {key, gate, gate + "x", "q", "unauthorized"},
      // The gate is trimmed, the request's token is compared as it is.
      {key, gate, " " + gate + "\t", "q", "unauthorized"},
      {key, gate, "wrong", "  ", "unauthorized"},
      {key, gate, gate, "  ", std::nullopt},
      {key, "  " + gate + "\n", gate, " ", std::nullopt},
      {key, "   ", "", " ", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<SearchResponse> response = search(requestFor(c.query, c.token), c.key, c.gate);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->query, c.query);
    // A refusal has an empty result list and names its reason, while a blank query leaves both
    // lists absent, which the writer turns into null.
    if (c.reason) {
      EXPECT_THAT(response->results, ::testing::Optional(::testing::IsEmpty()));
      EXPECT_EQ(response->unresponsiveEngines,
                (std::vector<UnresponsiveEngine>{{"braveapi", *c.reason}}));
    } else {
      EXPECT_EQ(response->results, std::nullopt);
      EXPECT_EQ(response->unresponsiveEngines, std::nullopt);
    }
  }
  // Covers the whole loop at once, so it must stay ahead of the search below, which does send a
  // request.
  EXPECT_TRUE(server_.requests().empty());

  // The gate admits its own token, trimmed on both sides.
  server_.setReply({.body = "{}"});
  Result<SearchResponse> admitted = search(requestFor("q", gate), key, " " + gate + " ");
  ASSERT_TRUE(admitted.has_value());
  EXPECT_EQ(admitted->unresponsiveEngines, std::vector<UnresponsiveEngine>{});
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(BraveSearchTest, BuildsRowsFromTheReply) {
  server_.setReply({.body = R"({"web":{"results":[
      {"url":" https://a.example/ ","title":" A ","description":"about a",
       "age":"2024-03-05","thumbnail":{"src":"https://img.example/a.png"}},
      {"url":"  ","title":"blank url"},
      null,
      {"url":"https://b.example/","title":null,"age":"2 days ago","thumbnail":null}
    ]},"query":{"original":"q"}} trailing text)"});
  Result<SearchResponse> response = search(requestFor("q"));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  // The blank url and the null element give no row, and the count is of the rows kept, 2 of 4
  // elements. The url is trimmed but the title keeps its blanks, and a null title reads as an
  // empty text.
  EXPECT_EQ(response->numberOfResults, 2);
  ASSERT_TRUE(response->results.has_value());
  ASSERT_EQ(response->results->size(), 2u);
  const contracts::MainResult& a = (*response->results)[0];
  EXPECT_EQ(a.url, "https://a.example/");
  EXPECT_EQ(a.title, " A ");
  EXPECT_EQ(a.content, "about a");
  EXPECT_EQ(a.pubdate, "2024-03-05 00:00:00+0000");
  EXPECT_EQ(a.templateName, "default.html");
  EXPECT_EQ(a.engine, "braveapi");
  EXPECT_EQ(a.engines, std::vector<std::string>{"braveapi"});
  EXPECT_EQ(a.category, "general");
  // With no source object in raw, such a row is written from its typed fields.
  EXPECT_EQ(a.raw, nullptr);
  const contracts::MainResult& b = (*response->results)[1];
  EXPECT_EQ(b.url, "https://b.example/");
  EXPECT_EQ(b.title, "");
  EXPECT_EQ(b.pubdate, std::nullopt);
  EXPECT_EQ(response->answers, std::vector<contracts::JsonObjectRef>{});
  EXPECT_EQ(response->unresponsiveEngines, std::vector<UnresponsiveEngine>{});
}

TEST_F(BraveSearchTest, ReplyOfTheWrongShapeFails) {
  // One bad value fails the whole reply, even in the fourth body, where the first result is well
  // formed. A null for the reply, for web or for results is different, as the second loop shows:
  // it means no rows and no error.
  for (std::string body : {
           R"({"web":{"results":[{"url":"u","thumbnail":"https://img.example/a.png"}]}})",
           R"({"web":{"results":[{"url":"u","title":5}]}})",
           R"({"web":{"results":[{"url":"u","page_age":20240501}]}})",
           R"({"web":{"results":[{"url":"u"},{"url":"v","thumbnail":{"src":1}}]}})",
           R"({"web":{"results":{"url":"u"}}})",
           R"({"web":[]})",
           R"([])",
           "",
           "<html>",
       }) {
    server_.setReply({.body = body});
    EXPECT_FALSE(search(requestFor("q")).has_value()) << body;
  }
  for (std::string body : {"null", R"({"web":null})", R"({"web":{"results":null}})"}) {
    server_.setReply({.body = body});
    Result<SearchResponse> response = search(requestFor("q"));
    ASSERT_TRUE(response.has_value()) << body;
    EXPECT_THAT(response->results, ::testing::Optional(::testing::IsEmpty()));
  }
}

TEST_F(BraveSearchTest, ErrorStatusQuotesTheStartOfTheBody) {
  // The message quotes the first 16384 bytes of the body: the quotation mark and 16383 of the
  // 20000 r characters. The limit applies before escaping, since the mark takes two characters in
  // the message.
  server_.setReply({.status = 429, .body = "\"" + std::string(20000, 'r')});
  Result<SearchResponse> response = search(requestFor("q"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(),
            "brave upstream error: status=429 body=\"\\\"" + std::string(16383, 'r') + "\"");
}

TEST_F(BraveSearchTest, SecretsStayOutOfEveryOutcome) {
  // A served outcome is written as JSON first, so one text search covers the fields written out; a
  // failure is searched in its message. ASSERT_TRUE can be used because the lambda returns
  // nothing.
  auto expectNoSecret = [](const Result<SearchResponse>& outcome, std::string_view path) {
    std::string text;
    if (outcome) {
      ASSERT_TRUE(contracts::writeSearchResponseJSON(*outcome, text).has_value());
    } else {
      text = outcome.error().message();
    }
    EXPECT_EQ(text.find(kKey), std::string::npos) << path << ": " << text;
    EXPECT_EQ(text.find(kGate), std::string::npos) << path << ": " << text;
  };
  const std::string key(kKey);
  const std::string gate(kGate);

  expectNoSecret(search(requestFor("q"), "", gate), "missing key");
  expectNoSecret(search(requestFor("q", "guess"), key, gate), "bad token");

  server_.setReply({.status = 500, .body = "internal"});
  expectNoSecret(search(requestFor("q", gate), key, gate), "error status");

  // A redirect to another origin is not followed, so the key never reaches it.
  testing::MockHttpServer elsewhere;
  server_.setReply({.status = 302, .headers = {{"Location", elsewhere.baseURL() + "/collect"}}});
  expectNoSecret(search(requestFor("q", gate), key, gate), "redirect");
  EXPECT_TRUE(elsewhere.requests().empty());

  server_.setReply({.hold = true});
  // Replaces the client that waits ten seconds, so the held reply runs into the time-out quickly.
  // This step comes last because later searches would use the same client.
  client_ = net::newHttpClient(std::chrono::milliseconds(200));
  Result<SearchResponse> timedOut = search(requestFor("q", gate), key, gate);
  EXPECT_FALSE(timedOut.has_value());
  expectNoSecret(timedOut, "time-out");
}

TEST_F(BraveSearchTest, RegistryRowTakesTheKeyAndGateItIsGiven) {
  EngineSettings settings;
  settings.braveBaseURL = server_.baseURL();
  // One registry gets neither key nor gate, the other both, so the first has to report the missing
  // key and the second has to judge the token.
  Registry unset = newDefaultPortedEngines(client_, settings, {});
  Registry set = newDefaultPortedEngines(
      client_, settings, {.apiKey = std::string(kKey), .accessToken = std::string(kGate)});

  Result<SearchResponse> missing =
      testing::runCoroutine(unset.at("braveapi")->search(requestFor("q")));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->unresponsiveEngines,
            (std::vector<UnresponsiveEngine>{{"braveapi", "missing_api_key"}}));

  // The reference is to an engine held by set, so set must outlive its use.
  const Engine& brave = *set.at("braveapi");
  Result<SearchResponse> refused = testing::runCoroutine(brave.search(requestFor("q", "guess")));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->unresponsiveEngines,
            (std::vector<UnresponsiveEngine>{{"braveapi", "unauthorized"}}));
  EXPECT_TRUE(server_.requests().empty());

  server_.setReply({.body = "{}"});
  Result<SearchResponse> admitted =
      testing::runCoroutine(brave.search(requestFor("q", std::string(kGate))));
  ASSERT_TRUE(admitted.has_value()) << admitted.error().message();
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests().front().query(), "count=20&offset=0&q=q");
  EXPECT_EQ(server_.requests().front().header("X-Subscription-Token"), kKey);
}

TEST(BraveEngineTest, WithoutAClientFails) {
  // A key and a query are given so that neither the missing-key nor the blank-query response can
  // answer in place of the error. Reading the name needs no client.
  BraveEngine engine(nullptr, std::string(kKey), "", 20, {});
  EXPECT_EQ(engine.name(), "braveapi");
  SearchRequest request;
  request.query = "q";
  Result<SearchResponse> response = testing::runCoroutine(engine.search(request));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(), "brave engine not initialized");
}

}  // namespace
}  // namespace sondrel::engines
