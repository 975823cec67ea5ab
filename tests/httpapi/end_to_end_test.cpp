// The endpoints through real sockets: the server on port 0, the search service pointed at a
// mock that plays the upstream service and every outside service of the local engines.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "search/results_page.h"
#include "support/mock_http_server.h"
#include "support/raw_http_client.h"
#include "support/search_stack.h"

namespace sondrel::httpapi {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;
using testing::MockHttpServer;
using testing::MockReply;
using testing::RawHttpClient;
using testing::TestResponse;

// The longest wait for something to happen at the mock; a test that passes should need far less.
constexpr auto kWait = 5s;

// One result and one suggestion from "webone", an engine no test here makes local, so asking for
// it leads to the upstream. Several tests match the title, the address and "more x" literally.
constexpr std::string_view kUpstreamReply =
    R"({"query":"x","number_of_results":1,"results":[{"title":"Upstream title",)"
    R"("url":"https://example.org/a","content":"c","engine":"webone","score":1.5}],)"
    R"("answers":[],"corrections":[],"infoboxes":[],"suggestions":["more x"],)"
    R"("unresponsive_engines":[]})";

// Adds the Host line itself, so `headers` holds only further lines, each with its own CRLF.
std::string get(std::string_view target, std::string_view headers = "") {
  return std::string("GET ")
      .append(target)
      .append(" HTTP/1.1\r\nHost: test\r\n")
      .append(headers)
      .append("\r\n");
}

// Content-Length is taken from the body, so bodies of any size are framed correctly; `headers`
// must not carry a second one.
std::string post(std::string_view target, std::string_view body, std::string_view headers = "") {
  return std::string("POST ")
      .append(target)
      .append(" HTTP/1.1\r\nHost: test\r\nContent-Type: application/x-www-form-urlencoded\r\n")
      .append(headers)
      .append("Content-Length: ")
      .append(std::to_string(body.size()))
      .append("\r\n\r\n")
      .append(body);
}

MockReply mockReply(int status, std::string_view body) {
  MockReply reply;
  reply.status = status;
  reply.body = body;
  return reply;
}

// Compares the whole body, so the newline that ends an error message is part of the check.
void expectErrorReply(const TestResponse& reply, http::status status, std::string_view body) {
  EXPECT_EQ(reply.result(), status);
  EXPECT_EQ(reply[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(reply["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(reply.body(), body);
}

// The constructor gives the mock a good reply, which a test may replace before or after start().
// start() reads pages_, so that has to be set first. As stack_ is declared last it is destroyed
// first, and the mock is still there while the server shuts down.
class EndToEndTest : public ::testing::Test {
 protected:
  EndToEndTest() { mock_.setReply(mockReply(200, kUpstreamReply)); }

  // `localEngines` becomes the planner's ported set; everything else goes upstream.
  void start(const char* localEngines = "wikipedia", std::chrono::nanoseconds timeout = 5s) {
    testing::SearchStackOptions options;
    options.upstreamURL = mock_.baseURL();
    options.outside = testing::outsideServicesAt(mock_.baseURL());
    options.localEngines = localEngines;
    options.httpTimeout = timeout;
    options.handler.uiEnabled = pages_;
    stack_.emplace(options);
  }

  unsigned short port() const { return stack_->port(); }

  // Empty when no reply could be read, so tests ASSERT on it before they dereference it.
  std::optional<TestResponse> exchange(std::string_view request) {
    return testing::exchange(port(), request);
  }

  MockHttpServer mock_;
  bool pages_ = false;
  std::optional<testing::SearchStack> stack_;
};

// All requests share one connection, so each reply must be framed well enough for the next to be
// read, and the POST's "a=b" must be consumed or it would be taken for the start of the next
// request. The last target is in absolute form, which is matched by its path alone.
TEST_F(EndToEndTest, HealthzAnswersOKToEveryMethodOnOneConnection) {
  start();
  RawHttpClient client(port());
  for (const std::string& request :
       {get("/healthz"), get("/healthz?q=x&format=csv"), post("/healthz", "a=b"),
        std::string("DELETE /healthz HTTP/1.1\r\nHost: test\r\n\r\n"),
        get("http://test/healthz?probe=1")}) {
    SCOPED_TRACE(request);
    ASSERT_TRUE(client.send(request));
    auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), http::status::ok);
    EXPECT_EQ((*reply)[http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(reply->body(), "OK");
  }
  // A reply to HEAD announces the 2 bytes of "OK" but sends none. The client has to be told, or it
  // would wait for a body that does not come.
  ASSERT_TRUE(client.send("HEAD /healthz HTTP/1.1\r\nHost: test\r\n\r\n"));
  auto head = client.read(/*replyToHead=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ((*head)[http::field::content_length], "2");
}

TEST_F(EndToEndTest, EveryOtherPathIsNotFound) {
  start();
  // Paths are matched exactly: no trailing slash, other case, doubled slash or dot segment is
  // turned into a known path. "/" belongs here because pages_ is false.
  for (std::string_view path : {"/", "/search/", "/healthz/", "/searchx", "/Search", "//search",
                                "/search/../search", "/rss.xsl/", "/config.json"}) {
    SCOPED_TRACE(path);
    // The q makes each request a complete search, so a path accepted by mistake would show in the
    // status and at the mock.
    auto reply = exchange(get(std::string(path) + "?q=x"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), http::status::not_found);
  }
  EXPECT_TRUE(mock_.requests().empty());
}

TEST_F(EndToEndTest, SearchRendersTheUpstreamAnswerInEachFormat) {
  struct Case {
    const char* format;
    http::status status;
    const char* contentType;
    const char* bodyPart;
  };
  // The CSV part shows both row types: the result's host is taken from its URL, and the suggestion
  // fills only the first and last of the seven columns, hence six commas in a row of two values.
  const Case cases[] = {
      {"json", http::status::ok, "application/json; charset=utf-8",
       R"("results":[{"content":"c","engine":"webone")"},
      {"csv", http::status::ok, "text/csv; charset=utf-8",
       "title,url,content,host,engine,score,type\nUpstream title,https://example.org/a,c,"
       "example.org,webone,1.5,result\nmore x,,,,,,suggestion\n"},
      {"rss", http::status::ok, "text/xml; charset=utf-8",
       "<item><title>Upstream title</title><type>result</type><link>https://example.org/a</link>"},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    auto reply = exchange(get(std::string("/search?q=x&engines=webone&format=") + c.format));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), c.status);
    EXPECT_EQ((*reply)[http::field::content_type], c.contentType);
    EXPECT_NE(reply->body().find(c.bodyPart), std::string::npos) << reply->body();
  }
  // One upstream request for each format: the same query asked again is not answered from an
  // earlier reply.
  EXPECT_EQ(mock_.requests().size(), std::size(cases));
}

// Services that cut text by UTF-16 units leave half of a surrogate pair behind; such a reply
// is still read, the half as U+FFFD.
TEST_F(EndToEndTest, LoneSurrogatesInTheUpstreamReplyReadAsReplacement) {
  mock_.setReply(mockReply(
      200,
      R"({"query":"x","number_of_results":1,"results":[{"title":"caf\ud83d","extra\udc00":"\ud83d\u0041",)"
      R"("url":"https://example.org/a","content":"\udc00x","engine":"webone","score":1.5}],)"
      R"("answers":[],"corrections":[],"infoboxes":[],"suggestions":["more \ude00"],)"
      R"("unresponsive_engines":[]})"));
  start();
  const std::pair<const char*, std::string_view> cases[] = {
      {"json",
       R"("results":[{"content":"\ufffdx","engine":"webone","extra\ufffd":"\ufffdA","score":1.5,)"
       R"("title":"caf\ufffd","url":"https://example.org/a"}],)"},
      {"json", R"("suggestions":["more \ufffd"])"},
      {"csv",
       "caf\xef\xbf\xbd,https://example.org/a,\xef\xbf\xbdx,example.org,webone,1.5,result\n"
       "more \xef\xbf\xbd,,,,,,suggestion\n"},
  };
  for (const auto& [format, bodyPart] : cases) {
    SCOPED_TRACE(format);
    auto reply = exchange(get(std::string("/search?q=x&engines=webone&format=") + format));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), http::status::ok) << reply->body();
    EXPECT_NE(reply->body().find(bodyPart), std::string::npos) << reply->body();
  }
}

// No search runs for html, so neither the local engines' services nor the upstream are asked,
// and a failing one changes nothing; a bad parameter is still reported first.
TEST_F(EndToEndTest, HtmlIsAnswered501WithoutAskingAnyone) {
  // With this reply any request that did go out would also turn the 501 into another error.
  mock_.setReply(mockReply(503, "down"));
  start("wikipedia,qwant");
  // Covers a local engine, a mix of local and upstream engines, another category, a POST and the
  // format in capitals.
  for (const std::string& request :
       {get("/search?q=x&format=html"), get("/search?q=x&format=HTML&engines=wikipedia,webone"),
        post("/search", "q=x&format=html&categories=science")}) {
    SCOPED_TRACE(request);
    auto reply = exchange(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), http::status::not_implemented);
    EXPECT_EQ((*reply)[http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(reply->body(), "format=html not implemented yet");
  }
  // Parameters are checked before the format is, so the client learns of pageno first.
  auto bad = exchange(get("/search?q=x&format=html&pageno=0"));
  ASSERT_TRUE(bad);
  expectErrorReply(*bad, http::status::bad_request, "invalid parameter: pageno\n");
  EXPECT_TRUE(mock_.requests().empty());
}

// The policy is compared with what the page code itself returns, so changing it there needs no
// change here.
void expectPageReply(const TestResponse& reply) {
  EXPECT_EQ(reply.result(), http::status::ok) << reply.body();
  EXPECT_EQ(reply[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(reply["Content-Security-Policy"], search::pageSecurityPolicy());
  EXPECT_EQ(reply["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(reply["Referrer-Policy"], "no-referrer");
  EXPECT_TRUE(reply.body().starts_with("<!DOCTYPE html>")) << reply.body();
}

// With the pages on, "/" is the form and format=html runs the search and shows it; the other
// formats and the errors stay as they were.
TEST_F(EndToEndTest, PagesServeTheFormAndTheResults) {
  // Must come before start(), which copies it into the handler options.
  pages_ = true;
  start("wikipedia");
  auto form = exchange(get("/"));
  ASSERT_TRUE(form);
  expectPageReply(*form);
  EXPECT_NE(form->body().find("action=\"/search\""), std::string::npos);
  EXPECT_TRUE(mock_.requests().empty());

  auto page = exchange(get("/search?q=x&engines=webone&format=html"));
  ASSERT_TRUE(page);
  expectPageReply(*page);
  // The result's title must be a link that gives away no referrer, and the suggestion must be a
  // link too.
  for (std::string_view part : {"<a href=\"https://example.org/a\" rel=\"noreferrer noopener\">"
                                "Upstream title</a>",
                                ">more x</a>"}) {
    EXPECT_NE(page->body().find(part), std::string::npos) << part << "\n" << page->body();
  }
  ASSERT_EQ(mock_.requests().size(), 1u);
  // The client asked for html, but the upstream is still asked for json, since the page is
  // rendered here.
  EXPECT_NE(mock_.requests()[0].body.find("format=json"), std::string::npos);

  // Without a format the answer stays JSON even when the pages are on.
  auto json = exchange(get("/search?q=x&engines=webone"));
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)[http::field::content_type], "application/json; charset=utf-8");
  auto bad = exchange(get("/search?format=html"));
  ASSERT_TRUE(bad);
  expectErrorReply(*bad, http::status::bad_request, "missing required parameter: q\n");
  // The running server sees this at its next request, so no restart is needed. The failure comes
  // as plain text, not as a page.
  mock_.setReply(mockReply(503, "down"));
  auto failed = exchange(get("/search?q=x&engines=webone&format=html"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->result(), http::status::internal_server_error);
  EXPECT_EQ((*failed)[http::field::content_type], "text/plain; charset=utf-8");
}

TEST_F(EndToEndTest, SendsTheUpstreamOneFormEncodedPost) {
  // Only arxiv is local, so both engines asked for belong to the upstream and have to share one
  // request.
  start("arxiv");
  auto reply = exchange(get("/search?q=a+b&engines=wikipedia,qwant"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), http::status::ok);
  const auto requests = mock_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/search");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  // The client's GET becomes a POST with sorted keys and defaults for what was not given. The
  // comma between the engines is sent as %2C, and "a+b" is decoded to "a b" and encoded again as
  // "a+b".
  EXPECT_EQ(requests[0].body,
            "categories=general&engines=wikipedia%2Cqwant&format=json&language=auto&pageno=1&q=a+"
            "b&safesearch=0");
}

TEST_F(EndToEndTest, RefusesBadRequestsWithTheParsersMessage) {
  struct Case {
    std::string request;
    std::string body;
  };
  // A q of "%20" decodes to a blank and counts as missing. The 10 MiB value makes a body of
  // 10485762 bytes with "q=" in front, which the server still accepts but the form parser refuses,
  // so it gets 400 and not 413.
  const Case cases[] = {
      {get("/search"), "missing required parameter: q\n"},
      {get("/search?q=%20"), "missing required parameter: q\n"},
      {get("/search?q=x&pageno=0"), "invalid parameter: pageno\n"},
      {get("/search?q=x&language=english"), "invalid parameter: language\n"},
      {get("/search?q=x;y"), "invalid request: cannot parse form\n"},
      {post("/search", "q=" + std::string(10 * 1024 * 1024, 'a')),
       "invalid request: cannot parse form\n"},
      // RSS would echo a query this long many times over.
      {post("/search", "format=rss&q=" + std::string(1024 * 1024, 'a')), "invalid parameter: q\n"},
  };
  start();
  for (const Case& c : cases) {
    // Traces the expected message and not the request, which can be megabytes long.
    SCOPED_TRACE(c.body);
    auto reply = exchange(c.request);
    ASSERT_TRUE(reply);
    expectErrorReply(*reply, http::status::bad_request, c.body);
  }
  EXPECT_TRUE(mock_.requests().empty());
}

TEST_F(EndToEndTest, RefusesBodiesBeyondTheServersCap) {
  start();
  // Only the length is announced and no body follows, so the 413 must be decided from the header;
  // a server that waited for the body would never answer.
  auto reply = exchange("POST /search HTTP/1.1\r\nHost: test\r\nContent-Length: 20000000\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), http::status::payload_too_large);
}

TEST_F(EndToEndTest, AFailingUpstreamFailsTheSearch) {
  mock_.setReply(mockReply(503, "down"));
  start();
  auto reply = exchange(get("/search?q=x&engines=webone"));
  ASSERT_TRUE(reply);
  // The reply quotes the upstream's status and body, and the client sees 500, not the upstream's
  // 503.
  expectErrorReply(*reply, http::status::internal_server_error,
                   "upstream search failed: status=503 body=\"down\"\n");
}

TEST_F(EndToEndTest, AFailingLocalEngineFailsTheSearch) {
  // Wikipedia is local by default and its service is this mock as well, so the message must name
  // the engine and not the upstream.
  mock_.setReply(mockReply(500, "boom"));
  start();
  auto reply = exchange(get("/search?q=x&engines=wikipedia"));
  ASSERT_TRUE(reply);
  expectErrorReply(*reply, http::status::internal_server_error,
                   "wikipedia upstream error: status=500 body=\"boom\"\n");
}

TEST_F(EndToEndTest, KeepsTheConnectionAcrossSearches) {
  start();
  RawHttpClient client(port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.send(get("/search?q=x&engines=webone&format=csv")));
    auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), http::status::ok);
    EXPECT_TRUE(reply->keep_alive());
  }
  // Three searches on one connection still make three upstream requests.
  EXPECT_EQ(mock_.requests().size(), 3u);
}

TEST_F(EndToEndTest, ReadsAFormBodyAfter100Continue) {
  start();
  RawHttpClient client(port());
  const std::string body = "q=from+body&engines=webone";
  ASSERT_TRUE(client.send(
      "POST /search HTTP/1.1\r\nHost: test\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Expect: 100-continue\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n"));
  // The body is held back until this interim reply arrives, so a server that waited for the body
  // without sending 100 would be stuck here. The final reply is a second read on the same
  // connection.
  auto interim = client.read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->result(), http::status::continue_);
  ASSERT_TRUE(client.send(body));
  auto reply = client.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), http::status::ok);
  ASSERT_EQ(mock_.requests().size(), 1u);
  EXPECT_NE(mock_.requests()[0].body.find("q=from+body"), std::string::npos);
}

TEST_F(EndToEndTest, AnUpstreamSlowerThanTheTimeOutGives500) {
  MockReply slow = mockReply(200, kUpstreamReply);
  slow.delay = 5s;
  mock_.setReply(slow);
  // The mock needs 5 seconds and the server gives it 200 milliseconds, so the time-out decides.
  // The message's wording is left open except for its final newline.
  start("wikipedia", 200ms);
  auto reply = exchange(get("/search?q=x&engines=webone"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), http::status::internal_server_error);
  EXPECT_TRUE(reply->body().ends_with("\n"));
}

TEST_F(EndToEndTest, AClientThatLeavesAbandonsTheUpstreamExchange) {
  MockReply held = mockReply(200, "");
  held.hold = true;
  mock_.setReply(held);
  start();
  RawHttpClient client(port());
  ASSERT_TRUE(client.send(get("/search?q=x&engines=webone")));
  // Waits until the upstream request is out. Closing earlier could end the search before there was
  // an exchange to abandon.
  ASSERT_TRUE(mock_.waitForRequests(1, kWait));
  client.close();
  // The mock never answers, so this waits for the server to give up its side of the upstream
  // connection.
  EXPECT_TRUE(mock_.waitForClientClose(kWait));
}

}  // namespace
}  // namespace sondrel::httpapi
