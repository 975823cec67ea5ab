/*
 * Checks the JSON mode of the Qwant engine, first as a pure reading of reply bodies and then over
 * HTTP against a local mock server. The reader turns a body into one of three outcomes: an error,
 * a response that names the engine as unresponsive, or rows, and outcome() flattens these into
 * strings that a table can compare. The HTTP tests set the server's reply, run one search to its
 * end and then look at the recorded request or at the response. They cover the query parameters,
 * the handling of blocks and failures, and the limit on reply size.
 */
#include "engines/qwant_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engines/qwant.h"
#include "support/mock_http_server.h"
#include "support/run_coroutine.h"

namespace sondrel::engines {
namespace {

// "title|content|url" for each row, or the unresponsive reason, or "error".
std::vector<std::string> outcome(const Result<contracts::SearchResponse>& response) {
  // The order matters: an error holds no response to look into, and an unresponsive engine is
  // reported in place of rows. The lists inside the response must be set, which a blank query does
  // not do.
  if (!response) return {"error"};
  if (!response->unresponsiveEngines->empty()) {
    return {response->unresponsiveEngines->front().name + ":" +
            response->unresponsiveEngines->front().reason};
  }
  std::vector<std::string> rows;
  for (const contracts::MainResult& row : *response->results) {
    rows.push_back(std::string(row.title) + "|" + std::string(row.content) + "|" +
                   std::string(row.url.value_or("<absent>")));
  }
  // Checked here so that each case that yields rows also proves the reported count equal to the
  // number of rows.
  EXPECT_EQ(response->numberOfResults, static_cast<std::int64_t>(rows.size()));
  return rows;
}

TEST(QwantWebAPIReplyTest, WalksTheMainline) {
  struct Case {
    std::string body;
    std::vector<std::string> want;
  };
  // Expected whenever the status is not exactly "success": "Success", a number, a missing field
  // and a null body end here. These are successful responses that carry a reason, unlike the
  // "error" cases.
  const std::vector<std::string> apiError = {"qwant:api_error"};
  // In the long case, items without a string URL are dropped (7 does not count), while a missing
  // or non-string title or description becomes empty. An entry is read if its type is "web",
  // empty, absent or not a string; "WEB" and "ads" are skipped. Spaces around a URL are kept. A
  // body that is an array or a string, or has text after the first value, is an error.
  const std::vector<Case> cases = {
      {R"({"status":"error"})", apiError},
      {R"({"status":"Success"})", apiError},
      {R"({"status":1})", apiError},
      {R"({})", apiError},
      {R"(null)", apiError},
      {R"({"status":"success"})", {}},
      {R"({"status":"success","data":[{"result":1}]})", {}},
      {R"({"status":"success","data":{"result":{"items":{"mainline":
          {"items":{"title":"T","url":"u","desc":"D"}}}}}})",
       {"T|D|u"}},
      {R"({"status":"success","data":{"result":{"items":{"mainline":[
          {"type":"web","items":[{"title":"A","url":" a ","desc":"x"},
                                 {"url":"b"},
                                 {"title":"no url"},
                                 {"title":"number","url":7},
                                 "not an item",
                                 {"title":null,"url":"c","desc":{}}]},
          {"type":"","items":[{"title":"E","url":"e"}]},
          {"items":[{"title":"F","url":"f"}]},
          {"type":5,"items":[{"title":"G","url":"g"}]},
          {"type":"WEB","items":[{"title":"H","url":"h"}]},
          {"type":"ads","items":[{"title":"I","url":"i"}]},
          "not an entry",
          [{"type":"web","items":[{"title":"J","url":"j"}]}]
      ]}}}})",
       {"A|x| a ", "||b", "||c", "E||e", "F||f", "G||g"}},
      {R"([{"status":"success"}])", {"error"}},
      {R"("success")", {"error"}},
      {R"({"status":"success"} {})", {"error"}},
      {"not json", {"error"}},
      {"", {"error"}},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(readWebAPIReply(c.body, "q")), c.want) << c.body;
}

TEST(QwantWebAPIReplyTest, ReadsNodesLoosely) {
  json::Value list = json::Array{json::Value("a"), json::Value(1)};
  json::Value object = json::Object::fromMembers({{"k", json::Value("v")}});
  json::Value text("t");
  EXPECT_EQ(toSlice(&list).size(), 2u);
  // A lone object counts as a list of one and is pointed to, not copied. That is how a mainline
  // given as an object instead of an array still yields its row.
  EXPECT_EQ(toSlice(&object), std::vector<const json::Value*>{&object});
  EXPECT_TRUE(toSlice(&text).empty());
  EXPECT_TRUE(toSlice(nullptr).empty());
  EXPECT_EQ(toString(&text), "t");
  // Anything but a string reads as empty, which is why an entry of type 5 is treated like one
  // without a type.
  EXPECT_EQ(toString(&list), "");
  EXPECT_EQ(toString(nullptr), "");
}

class QwantWebAPISearchTest : public ::testing::Test {
 protected:
  Result<contracts::SearchResponse> search(const contracts::SearchRequest& request,
                                           std::int64_t resultsPerPage = 10) {
    // The engine and its settings are locals, which works because runCoroutine hands back the
    // finished response before they go out of scope.
    EngineSettings settings;
    settings.qwantAPIBaseURL = server_.baseURL();
    settings.projectURL = "https://project.example/";
    QwantEngine engine(net::newHttpClient(std::chrono::seconds(10)), "web", resultsPerPage,
                       settings);
    return testing::runCoroutine(engine.search(request));
  }

  Result<contracts::SearchResponse> search(std::string query) {
    contracts::SearchRequest request;
    request.query = std::move(query);
    return search(request);
  }

  // GoogleTest builds a new fixture object for each test, so no recorded request or prepared reply
  // carries over.
  testing::MockHttpServer server_;
};

TEST_F(QwantWebAPISearchTest, SendsPagingLocaleAndSafeSearch) {
  struct Case {
    std::int64_t resultsPerPage;
    std::int64_t pageno;
    std::string language;
    std::int64_t safesearch;
    std::string want;
  };
  // The offset is the page number less one, times the count: page 3 with 10 results gives 20, page
  // 2 with 7 gives 7. A count of 0 falls back to 10. The leading space of the query is sent as
  // "+", not trimmed.
  const std::vector<Case> cases = {
      {10, 1, "auto", 0, "count=10&llm=false&locale=en_US&offset=0&q=+a+b&safesearch=0&tgp=3"},
      {0, 3, "pt-br", 2, "count=10&llm=false&locale=pt_BR&offset=20&q=+a+b&safesearch=2&tgp=3"},
      {7, 2, "all", 1, "count=7&llm=false&locale=all_US&offset=7&q=+a+b&safesearch=1&tgp=3"},
  };
  server_.setReply({.body = R"({"status":"success"})"});
  for (const Case& c : cases) {
    contracts::SearchRequest request;
    request.query = " a b";
    request.pageno = c.pageno;
    request.language = c.language;
    request.safesearch = c.safesearch;
    Result<contracts::SearchResponse> response = search(request, c.resultsPerPage);
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->query, " a b");
    testing::RecordedRequest sent = server_.requests().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path(), "/v3/search/web");
    EXPECT_EQ(sent.query(), c.want);
    EXPECT_EQ(sent.header("User-Agent"), "quillon/0.1 (+https://project.example/)");
  }
}

TEST_F(QwantWebAPISearchTest, BlockIsUnresponsiveOtherStatusesFail) {
  // Both statuses give a successful response with a reason, whatever the body says; the 502 below
  // is a failure.
  for (int status : {403, 429}) {
    server_.setReply({.status = status, .body = "captcha"});
    EXPECT_EQ(outcome(search("q")), std::vector<std::string>{"qwant:captcha_or_js_block"})
        << status;
  }

  // The message quotes at most 16384 bytes of the body, so the last 616 of these 17000 are cut
  // off.
  server_.setReply({.status = 502, .body = std::string(17000, 'b')});
  Result<contracts::SearchResponse> failed = search("q");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(),
            "qwant upstream error: status=502 body=\"" + std::string(16384, 'b') + "\"");
}

TEST_F(QwantWebAPISearchTest, ReplyBeyondTwoMebibytesFails) {
  std::string pad(kQwantMaxReplyBytes, 'x');
  // The padding alone fills the cap, and the JSON around it pushes the reply over.
  server_.setReply({.body = R"({"status":"success","pad":")" + pad + "\"}"});
  Result<contracts::SearchResponse> failed = search("q");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "qwant: reply larger than 2 MiB");

  // Just under the cap still reads.
  pad.resize(kQwantMaxReplyBytes - 64);
  // The JSON around the padding takes 29 bytes, so with 64 fewer bytes of padding the body ends 35
  // below the cap.
  server_.setReply({.body = R"({"status":"success","pad":")" + pad + "\"}"});
  EXPECT_TRUE(search("q").has_value());
}

}  // namespace
}  // namespace sondrel::engines
