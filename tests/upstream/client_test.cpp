#include "upstream/client.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cmath>
#include <limits>

#include "support/mock_http_server.h"
#include "support/run_coroutine.h"
#include "text/form.h"

namespace sondrel::upstream {
namespace {

namespace asio = boost::asio;
using contracts::SearchRequest;
using contracts::SearchResponse;
using testing::MockHttpServer;
using testing::MockReply;
using namespace std::chrono_literals;

SearchRequest exampleRequest() {
  SearchRequest req;
  req.query = "a b";
  req.categories = {"general"};
  return req;
}

Result<SearchResponse> search(const Client& client, const std::vector<std::string>& engines,
                              const SearchRequest& req) {
  return testing::runCoroutine(client.searchJSON(engines, req));
}

Client clientFor(const MockHttpServer& server, std::string_view suffix = "") {
  auto client =
      newClient(server.baseURL() + std::string(suffix), net::newHttpClient(5s), "sondreld/9.8.7");
  EXPECT_TRUE(client) << client.error().message();
  return std::move(*client);
}

TEST(NewClientTest, RejectsBlankAndUnparsableBaseURLs) {
  for (const char* blank : {"", " ", "\t\n"}) {
    auto client = newClient(blank, net::newHttpClient(1s), "ua");
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message(), "upstream base URL is empty");
  }
  auto client = newClient("http://a b/", net::newHttpClient(1s), "ua");
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().message().starts_with("invalid upstream base URL: "))
      << client.error().message();
}

TEST(NewClientTest, NormalisesSchemeAndDropsTrailingSlashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTP://Up.Example:8080//", "http://Up.Example:8080"},
      {"https://up.example/base/", "https://up.example/base"},
      {"https://up.example", "https://up.example"},
  };
  for (const auto& [in, want] : cases) {
    auto client = newClient(in, net::newHttpClient(1s), "ua");
    ASSERT_TRUE(client) << in;
    EXPECT_EQ(client->baseURL(), want);
  }
}

TEST(SearchFormTest, EncodesTheRequestFields) {
  struct Case {
    std::string name;
    std::vector<std::string> engines;
    std::function<void(SearchRequest&)> change;
    std::string body;
  };
  const std::string base = "format=json&language=auto&pageno=1&q=a+b&safesearch=0";
  const std::vector<Case> cases = {
      {"example",
       {"wikipedia", "qwant"},
       [](SearchRequest&) {},
       "categories=general&engines=wikipedia%2Cqwant&" + base},
      {"no engines, no categories", {}, [](SearchRequest& r) { r.categories.clear(); }, base},
      {"engine data",
       {},
       [](SearchRequest& r) {
         r.categories.clear();
         r.engineData["wikipedia"]["region"] = "de";
       },
       "engine_data-wikipedia-region=de&" + base},
      {"time range, even empty",
       {},
       [](SearchRequest& r) {
         r.categories = {"news", "it"};
         r.timeRange = "";
       },
       "categories=news%2Cit&" + base + "&time_range="},
      {"numbers and language",
       {},
       [](SearchRequest& r) {
         r.categories.clear();
         r.pageno = 3;
         r.safesearch = 2;
         r.language = "de-CH";
         r.timeRange = "week";
         r.timeoutLimit = 2.5;
         r.format = "csv";
         r.accessToken = "secret";
       },
       "format=json&language=de-CH&pageno=3&q=a+b&safesearch=2&time_range=week&timeout_limit=2.5"},
  };
  for (const auto& c : cases) {
    SearchRequest req = exampleRequest();
    c.change(req);
    EXPECT_EQ(text::encodeForm(searchForm(c.engines, req)), c.body) << c.name;
  }
}

TEST(FormatFloatTest, SixDigitsWithoutTrailingZeros) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, std::string>> cases = {
      {2.5, "2.5"},  {3, "3"},       {1.23456789, "1.234568"},         {0.0000004, "0"},
      {100, "100"},  {0.5e-6, "0"},  {1e21, "1000000000000000000000"}, {std::nan(""), "NaN"},
      {inf, "+Inf"}, {-inf, "-Inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(formatFloat(value), text) << text;
}

TEST(SearchJSONTest, PostsTheFormAndReadsTheReply) {
  MockHttpServer server;
  server.setReply({.body = R"({"query":"a b","number_of_results":3,"results":[{"title":"T"}]})"});
  const Client client = clientFor(server, "//");
  auto resp = search(client, {"wikipedia", "qwant"}, exampleRequest());
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->query, "a b");
  EXPECT_EQ(resp->numberOfResults, 3);
  ASSERT_EQ(resp->results->size(), 1u);
  EXPECT_EQ((*resp->results)[0].title, "T");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/search");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(requests[0].header("User-Agent"), "sondreld/9.8.7");
  EXPECT_EQ(requests[0].body,
            "categories=general&engines=wikipedia%2Cqwant&format=json&language=auto&pageno=1&q=a+b&"
            "safesearch=0");
  // Nothing beyond the content type, the user agent and what the HTTP client itself adds.
  for (const auto& [name, value] : requests[0].headers) {
    EXPECT_FALSE(name == "Accept" || name == "Expect") << name << ": " << value;
  }
}

TEST(SearchJSONTest, IgnoresWhatFollowsTheFirstValue) {
  MockHttpServer server;
  server.setReply({.body = R"({"query":"x","results":[]} trailing)"});
  auto resp = search(clientFor(server), {}, exampleRequest());
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->query, "x");
  EXPECT_TRUE(resp->results && resp->results->empty());
  EXPECT_FALSE(resp->answers);
}

// The quoted body is the first 16 KiB at most, whether the client stopped reading there
// (a failure status) or the reply was read as a success (a 2xx other than 200).
TEST(SearchJSONTest, FailsOnAnyStatusButOKWithTheQuotedBody) {
  const std::string big(1 << 20, 'a');
  const std::string quotedCap = "\"" + std::string(kMaxErrorBodyBytes, 'a') + "\"";
  const std::vector<std::tuple<int, std::string, std::string>> cases = {
      {204, "", "upstream search failed: status=204 body=\"\""},
      {502, "bad \"gw\"\n\xFF",
       "upstream search failed: status=502 body=\"bad \\\"gw\\\"\\n\\xff\""},
      {500, big, "upstream search failed: status=500 body=" + quotedCap},
      {201, big, "upstream search failed: status=201 body=" + quotedCap},
  };
  for (const auto& [status, body, message] : cases) {
    MockHttpServer server;
    server.setReply({.status = status, .body = body});
    auto resp = search(clientFor(server), {"x"}, exampleRequest());
    ASSERT_FALSE(resp) << status;
    EXPECT_EQ(resp.error().message(), message) << status;
  }
}

TEST(SearchJSONTest, UnreadableRepliesFailToDecode) {
  std::string huge = R"({"query":"x","suggestions":[")" + std::string(5 << 20, 's') + R"("]})";
  for (const std::string& body :
       {std::string("not json"), std::string(R"({"results":5})"), std::string(""), huge}) {
    MockHttpServer server;
    server.setReply({.body = body});
    auto resp = search(clientFor(server), {"x"}, exampleRequest());
    ASSERT_FALSE(resp) << body.substr(0, 40);
    EXPECT_TRUE(resp.error().message().starts_with("decode upstream JSON: "))
        << resp.error().message();
  }
}

// Unlike the engines, the upstream's client takes no part of a reply, whatever its status.
TEST(SearchJSONTest, ReplyThatBreaksOffFails) {
  MockHttpServer server;
  const Client client = clientFor(server);
  const std::string url = server.baseURL() + "/search";
  for (const MockReply& reply :
       {MockReply{.body = R"({"query":"x"})", .bodyEnd = testing::BodyEnd::close},
        MockReply{.status = 502, .body = "bad gateway", .bodyEnd = testing::BodyEnd::close},
        MockReply{.body = R"({"query":)", .bodyEnd = testing::BodyEnd::reset}}) {
    server.setReply(reply);
    auto resp = search(client, {"x"}, exampleRequest());
    ASSERT_FALSE(resp) << reply.body;
    EXPECT_TRUE(resp.error().message().starts_with("POST \"" + url + "\" failed: "))
        << resp.error().message();
  }
}

// Cancelling the awaiting coroutine abandons the exchange at once.
TEST(SearchJSONTest, CancellationAbandonsTheExchange) {
  MockHttpServer server;
  asio::io_context loop;
  asio::cancellation_signal cancel;
  server.setHandler([&](const testing::RecordedRequest&) {
    asio::post(loop, [&] { cancel.emit(asio::cancellation_type::terminal); });
    return MockReply{.hold = true};
  });
  const Client client = clientFor(server);
  const SearchRequest req = exampleRequest();
  const std::vector<std::string> engines = {"x"};
  std::optional<Result<SearchResponse>> outcome;
  asio::co_spawn(loop, client.searchJSON(engines, req),
                 asio::bind_cancellation_slot(cancel.slot(),
                                              [&](std::exception_ptr e, Result<SearchResponse> r) {
                                                if (!e) outcome = std::move(r);
                                              }));
  loop.run();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(*outcome);
  EXPECT_TRUE(server.waitForClientClose(5s));
}

TEST(SuggestionsTest, AsksTheAutocompleterWithTheQueryAndReadsTheList) {
  MockHttpServer server;
  server.setReply({.body = R"(["a b&c", ["a b&c d", "a b&c \u00e9"], [], {"x": 1}])"});
  auto list = testing::runCoroutine(clientFor(server, "/base/").suggestions("a b&c"));
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(*list, (std::vector<std::string>{"a b&c d", "a b&c \u00e9"}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/base/autocompleter?q=a+b%26c");
  EXPECT_EQ(requests[0].header("User-Agent"), "sondreld/9.8.7");
}

TEST(SuggestionsTest, RepliesOfAnotherShapeOrStatusFail) {
  const std::string tooLong =
      R"(["q", [")" + std::string(kMaxSuggestionsReplyBytes, 's') + R"("]])";
  const std::vector<std::pair<MockReply, std::string>> cases = {
      {{.status = 500, .body = "down"}, "upstream autocompleter failed: status=500"},
      {{.status = 204}, "upstream autocompleter failed: status=204"},
      {{.body = "not json"}, "decode upstream autocompleter JSON: "},
      {{.body = R"(["q", ["a"]] ["trailing"])"}, "decode upstream autocompleter JSON: "},
      {{.body = tooLong}, "upstream autocompleter reply is over 65536 bytes"},
      {{.body = R"({"query": "q", "suggestions": ["a"]})"}, "upstream autocompleter reply is not "},
      {{.body = R"(["q"])"}, "upstream autocompleter reply is not "},
      {{.body = R"([1, ["a"]])"}, "upstream autocompleter reply is not "},
      {{.body = R"(["q", "a"])"}, "upstream autocompleter reply is not "},
      {{.body = R"(["q", ["a", 2]])"}, "upstream autocompleter reply is not "},
      {{.body = R"(["q", ["a", null]])"}, "upstream autocompleter reply is not "},
  };
  MockHttpServer server;
  const Client client = clientFor(server);
  for (const auto& [reply, message] : cases) {
    server.setReply(reply);
    auto list = testing::runCoroutine(client.suggestions("q"));
    ASSERT_FALSE(list) << reply.body.substr(0, 40);
    EXPECT_TRUE(list.error().message().starts_with(message)) << list.error().message();
  }
}

// The upstream client's time-out bounds the exchange, as it does a search. The failures are
// logged, so they name neither the query nor a password in the upstream's URL.
TEST(SuggestionsTest, FailuresOfTheExchangeLeaveTheQueryOut) {
  MockHttpServer server;
  const std::string url = server.baseURL() + "/autocompleter";
  const std::pair<MockReply, std::string> cases[] = {
      {{.hold = true}, "GET \"" + url + "\" failed: timeout was reached"},
      {{.body = R"(["q", [)", .bodyEnd = testing::BodyEnd::close},
       "GET \"" + url + "\" failed: transferred a partial file"},
  };
  const std::string withPassword = "http://user:secret@127.0.0.1:" + std::to_string(server.port());
  auto client = newClient(withPassword, net::newHttpClient(200ms), "ua");
  ASSERT_TRUE(client);
  for (const auto& [reply, message] : cases) {
    server.setReply(reply);
    auto list = testing::runCoroutine(client->suggestions("private words"));
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), message);
  }
}

}  // namespace
}  // namespace sondrel::upstream
