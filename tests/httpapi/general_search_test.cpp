// A general search through /search: wikipedia, braveapi and qwant run inside the server,
// each against a mock of its outside service, and an empty qwant answer is asked of the
// upstream instead.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/mock_http_server.h"
#include "support/raw_http_client.h"
#include "support/search_stack.h"

namespace sondrel::httpapi {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;
using testing::MockHttpServer;
using testing::MockReply;

constexpr std::string_view kWikipediaReply =
    R"({"title":"Go","description":"A board game",)"
    R"("content_urls":{"desktop":{"page":"https://en.wikipedia.org/wiki/Go"}}})";
// The age is a plain date, which the merged results show as a full pubdate at midnight UTC.
constexpr std::string_view kBraveReply =
    R"({"web":{"results":[{"url":"https://brave.example/go","title":"Brave Go",)"
    R"("description":"from brave","age":"2024-03-05"}]}})";
constexpr std::string_view kUpstreamReply =
    R"({"query":"go","number_of_results":1,"results":[{"title":"Upstream Go",)"
    R"("url":"https://upstream.example/go","content":"u","engine":"qwant","score":1}],)"
    R"("answers":[],"corrections":[],"infoboxes":[],"suggestions":[],)"
    R"("unresponsive_engines":[]})";
// One article with a heading link, a visible address and a text. The visible address has no
// scheme, and that form is what the test finds in the results.
constexpr std::string_view kLitePageWithResult =
    R"(<section><article><h2><a href="https://lite.example/go">Lite Go</a></h2>)"
    R"(<span class="url partner">lite.example/go</span><p>from the lite page</p>)"
    R"(</article></section>)";

MockReply reply(std::string_view body) {
  MockReply r;
  r.body = body;
  return r;
}

// Each service has its own mock, so the requests held by each show exactly who was asked. The
// constructor leaves qwant_ without a reply because that is what the tests vary. stack_ comes
// after the mocks, so the server is gone before they are.
class GeneralSearchTest : public ::testing::Test {
 protected:
  GeneralSearchTest() {
    wikipedia_.setReply(reply(kWikipediaReply));
    brave_.setReply(reply(kBraveReply));
    upstream_.setReply(reply(kUpstreamReply));
  }

  void start() {
    testing::SearchStackOptions options;
    options.upstreamURL = upstream_.baseURL();
    // "{lang}" is left for the server to fill in; the mock gives the same reply whatever path
    // results.
    options.outside.wikipediaBaseURL = wikipedia_.baseURL() + "/{lang}";
    options.outside.braveBaseURL = brave_.baseURL();
    options.outside.qwantLiteBaseURL = qwant_.baseURL();
    options.braveAPIKey = "test-key";
    options.threads = 1;
    stack_.emplace(options);
  }

  // After a missing reply it returns "", so the test goes on and the later position() checks fail
  // as well, with the first failure naming the cause.
  std::string search() {
    auto response = testing::exchange(
        stack_->port(), "GET /search?q=go&categories=general HTTP/1.1\r\nHost: test\r\n\r\n");
    EXPECT_TRUE(response);
    if (!response) return "";
    EXPECT_EQ(response->result(), http::status::ok) << response->body();
    return response->body();
  }

  // Also called just for its check. A missing part returns npos, the largest value, so an
  // EXPECT_LT with it on the right can still pass; the failure is already recorded by then.
  static std::size_t position(const std::string& body, std::string_view part) {
    std::size_t at = body.find(part);
    EXPECT_NE(at, std::string::npos) << part << " in " << body;
    return at;
  }

  MockHttpServer wikipedia_, brave_, qwant_, upstream_;
  std::optional<testing::SearchStack> stack_;
};

TEST_F(GeneralSearchTest, EmptyQwantPageIsAskedOfTheUpstream) {
  // A valid page with status 200 but no article, so qwant succeeds with nothing found, as opposed
  // to being blocked.
  qwant_.setReply(reply("<html><body><p>Nothing found</p></body></html>"));
  start();
  std::string body = search();

  // Local engines in the planner's order, the upstream's answer last.
  std::size_t wiki = position(body, R"("url":"https://en.wikipedia.org/wiki/Go")");
  std::size_t brave = position(body, R"("url":"https://brave.example/go")");
  std::size_t upstream = position(body, R"("url":"https://upstream.example/go")");
  EXPECT_LT(wiki, brave);
  EXPECT_LT(brave, upstream);
  position(body, R"("pubdate":"2024-03-05 00:00:00+0000")");

  ASSERT_EQ(brave_.requests().size(), 1u);
  EXPECT_EQ(brave_.requests()[0].header("X-Subscription-Token"), "test-key");
  ASSERT_EQ(qwant_.requests().size(), 1u);
  EXPECT_EQ(qwant_.requests()[0].query(), "l=en&locale=en_us&p=1&q=go&s=0");
  ASSERT_EQ(upstream_.requests().size(), 1u);
  // Only qwant is handed over: the category stays general, but the engines that answered locally
  // are not asked for again.
  EXPECT_EQ(upstream_.requests()[0].body,
            "categories=general&engines=qwant&format=json&language=auto&pageno=1&q=go&"
            "safesearch=0");
}

// While Qwant turns the server away, a general search still answers: qwant's block beside
// the upstream's answer for it.
TEST_F(GeneralSearchTest, BlockedQwantPageIsAskedOfTheUpstream) {
  start();
  // Both statuses must count as a block, and the server keeps running between them, so the first
  // block does not stop the second search from trying the upstream.
  for (int status : {403, 429}) {
    SCOPED_TRACE(status);
    MockReply blocked;
    blocked.status = status;
    blocked.body = "<html>are you human?</html>";
    qwant_.setReply(blocked);
    std::string body = search();
    position(body, R"("url":"https://upstream.example/go")");
    // The block is reported although the upstream's answer for qwant is in the same reply.
    position(body, R"("unresponsive_engines":[["qwant","captcha_or_js_block"]])");
    ASSERT_FALSE(upstream_.requests().empty());
    EXPECT_EQ(upstream_.requests().back().body,
              "categories=general&engines=qwant&format=json&language=auto&pageno=1&q=go&"
              "safesearch=0");
  }
  // One for each status: a blocked page leads to exactly one request.
  EXPECT_EQ(upstream_.requests().size(), 2u);
}

TEST_F(GeneralSearchTest, QwantWithResultsKeepsTheUpstreamOut) {
  qwant_.setReply(reply(kLitePageWithResult));
  start();
  std::string body = search();
  std::size_t brave = position(body, R"("url":"https://brave.example/go")");
  // The link pass's row for the same address merges into the article pass's row.
  std::size_t lite = position(body, R"("url":"lite.example/go")");
  // Qwant's own result takes its place after brave, as the upstream's answer does when it stands
  // in.
  EXPECT_LT(brave, lite);
  // The upstream has a reply ready, so its absence here means it was not asked at all.
  EXPECT_TRUE(upstream_.requests().empty());
}

}  // namespace
}  // namespace sondrel::httpapi
