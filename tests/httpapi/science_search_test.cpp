// A science search through /search: arxiv and crossref run inside the server, each against a
// mock of its outside service, and their results come back merged in the planner's order.
#include <gtest/gtest.h>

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

constexpr std::string_view kArxivFeed = R"(<?xml version="1.0" encoding="UTF-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <entry>
    <id>http://arxiv.org/abs/2401.00001v1</id>
    <published>2024-01-15T18:59:59Z</published>
    <title>Graphene on arXiv</title>
    <summary>A preprint.</summary>
  </entry>
</feed>)";
// The date has a year and a month but no day, so the expected pubdate below falls on the first,
// 2021-07-01.
constexpr std::string_view kCrossrefReply =
    R"({"status":"ok","message":{"items":[{"title":["Graphene in a journal"],)"
    R"("URL":"https://doi.org/10.1/graphene","abstract":"A work.",)"
    R"("published":{"date-parts":[[2021,7]]}}]}})";

// Only the body is set; the status and the rest keep MockReply's defaults.
MockReply reply(std::string_view body) {
  MockReply r;
  r.body = body;
  return r;
}

// Returns where part starts, and also serves as a plain presence check when the result is dropped.
// It uses EXPECT because ASSERT works only in functions returning void. A missing part gives npos,
// larger than any offset, so an order check on it may still pass, but the test has already failed
// by then.
std::size_t position(const std::string& body, std::string_view part) {
  std::size_t at = body.find(part);
  EXPECT_NE(at, std::string::npos) << part << " in " << body;
  return at;
}

TEST(ScienceSearchTest, ArxivThenCrossrefMergedWithoutTheUpstream) {
  // The mocks are declared before the stack, so they are destroyed after it and stay up as long as
  // the server might call them.
  MockHttpServer arxiv, crossref, upstream;
  arxiv.setReply(reply(kArxivFeed));
  crossref.setReply(reply(kCrossrefReply));
  testing::SearchStackOptions options;
  options.upstreamURL = upstream.baseURL();
  options.outside.arxivBaseURL = arxiv.baseURL();
  options.outside.crossrefBaseURL = crossref.baseURL();
  options.threads = 1;
  const testing::SearchStack stack(options);

  auto response = testing::exchange(
      stack.port(),
      "GET /search?q=graphene&categories=science&pageno=2 HTTP/1.1\r\nHost: test\r\n\r\n");
  ASSERT_TRUE(response);
  ASSERT_EQ(response->result(), http::status::ok) << response->body();
  const std::string& body = response->body();

  std::size_t fromArxiv = position(body, R"("url":"http://arxiv.org/abs/2401.00001v1")");
  std::size_t fromCrossref = position(body, R"("url":"https://doi.org/10.1/graphene")");
  EXPECT_LT(fromArxiv, fromCrossref);
  position(body, R"("pubdate":"2024-01-15 18:59:59+0000")");
  position(body, R"("pubdate":"2021-07-01 00:00:00+0000")");

  // The exact count rules out a second call and guards the index on the next line.
  ASSERT_EQ(arxiv.requests().size(), 1u);
  // Page 2 starts at result 10 for arxiv, after one page of ten, while crossref's offset for the
  // same page is 20. Parameters are compared as one string, so their order and the encoded colon
  // in "all%3A" matter too.
  EXPECT_EQ(arxiv.requests()[0].target,
            "/api/query?max_results=10&search_query=all%3Agraphene&start=10");
  ASSERT_EQ(crossref.requests().size(), 1u);
  EXPECT_EQ(crossref.requests()[0].target, "/works?offset=20&query=graphene");
  EXPECT_TRUE(upstream.requests().empty());
}

// What a client written for the upstream expects: one broken engine is named, and the others'
// results still come back in a 200.
TEST(ScienceSearchTest, ReportedFailuresLeaveTheOthersResultsInA200) {
  // Both ways of running the engines must give the same answer, including the order of the
  // failures. Each pass gets fresh mocks and a fresh stack.
  for (bool concurrent : {false, true}) {
    MockHttpServer arxiv, crossref, upstream;
    arxiv.setReply({.status = 503, .body = "maintenance"});
    crossref.setReply(reply(kCrossrefReply));
    // The upstream answers for webone, so its 429 surfaces as that engine's "too_many_requests",
    // while arxiv's 503 becomes the general "http_error".
    upstream.setReply({.status = 429});
    testing::SearchStackOptions options;
    options.upstreamURL = upstream.baseURL();
    options.outside.arxivBaseURL = arxiv.baseURL();
    options.outside.crossrefBaseURL = crossref.baseURL();
    options.search = {.concurrent = concurrent, .reportFailures = true};
    options.threads = 1;
    const testing::SearchStack stack(options);

    auto response = testing::exchange(
        stack.port(),
        "GET /search?q=graphene&categories=science&engines=arxiv,crossref,webone HTTP/1.1\r\n"
        "Host: test\r\n\r\n");
    ASSERT_TRUE(response);
    ASSERT_EQ(response->result(), http::status::ok) << response->body();
    const std::string& body = response->body();
    position(body, R"("url":"https://doi.org/10.1/graphene")");
    // The two literals join into one string, which pins the whole list: arxiv before webone, and
    // no entry for crossref, which answered.
    position(body, R"("unresponsive_engines":[["arxiv","http_error"],)"
                   R"(["webone","too_many_requests"]])");
  }
}

}  // namespace
}  // namespace sondrel::httpapi
