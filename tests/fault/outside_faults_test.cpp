// Outside services that misbehave, through real sockets: each fault ends the search the way
// the engine or upstream contract says (500 with the client's error), nothing is read without
// bound, and the server goes on answering afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/beast/http/status.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "fault/scripted_server.h"
#include "support/mock_http_server.h"
#include "support/raw_http_client.h"
#include "support/search_stack.h"

namespace sondrel::testing {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

// A valid upstream answer without results. It is also what the healthy mock gives to local
// engines.
constexpr std::string_view kUpstreamReply = R"({"query":"x","results":[]})";

// Where a search goes: the upstream (any engine that is not local) or one local engine.
struct Route {
  const char* engine;
  // Compares as string_view because == on two char pointers would compare addresses, not text.
  bool upstream() const { return std::string_view(engine) == "webone"; }
};

constexpr Route kRoutes[] = {{"webone"},   {"wikipedia"}, {"arxiv"},
                             {"crossref"}, {"braveapi"},  {"qwant"}};

// The engine name goes in unescaped, so it must be fit for a query string as it stands.
std::string searchRequest(std::string_view engine) {
  return "GET /search?q=x&engines=" + std::string(engine) + " HTTP/1.1\r\nHost: t\r\n\r\n";
}

// Runs a whole search server against one misbehaving service. A test calls start() with the faulty
// address, then search() or expectFailure(); the latter also proves that the server survived.
// start() may be called repeatedly in one test.
class OutsideFaultTest : public ::testing::Test {
 protected:
  OutsideFaultTest() {
    MockReply good;
    good.body = kUpstreamReply;
    healthy_.setReply(good);
  }

  // The server with `engine`'s outside service (or the upstream) at `faultyURL` and every
  // other one at a healthy mock.
  void start(const Route& route, const std::string& faultyURL,
             std::chrono::nanoseconds timeout = 5s) {
    SearchStackOptions options;
    options.outside = outsideServicesAt(healthy_.baseURL());
    options.upstreamURL = route.upstream() ? faultyURL : healthy_.baseURL();
    if (!route.upstream()) {
      // A local route moves all five of these addresses to the faulty one, leaving the upstream
      // healthy. expectStillServing depends on this when it chooses whom to ask.
      for (std::string* url : {&options.outside.wikipediaBaseURL, &options.outside.arxivBaseURL,
                               &options.outside.crossrefBaseURL, &options.outside.braveBaseURL,
                               &options.outside.qwantLiteBaseURL}) {
        *url = faultyURL;
      }
    }
    options.braveAPIKey = "brave-key";
    options.httpTimeout = timeout;
    // Replaces the stack of an earlier round, so a fault cannot carry over through the server's
    // state.
    stack_.emplace(options);
  }

  // Needs start() first, as stack_ is dereferenced unchecked. An empty optional means that no
  // reply could be had.
  std::optional<TestResponse> search(const Route& route) {
    return exchange(stack_->port(), searchRequest(route.engine));
  }

  void expectFailure(const Route& route, std::string_view messagePart) {
    auto reply = search(route);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), http::status::internal_server_error);
    // An empty messagePart is found in any text, so such cases check the status and the final
    // newline alone.
    EXPECT_NE(reply->body().find(messagePart), std::string::npos) << reply->body();
    EXPECT_TRUE(reply->body().ends_with('\n'));
    expectStillServing(route);
  }

  // The probe and a search that only reaches the healthy mock.
  void expectStillServing(const Route& faulty) {
    auto healthz = exchange(stack_->port(), "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_TRUE(healthz);
    EXPECT_EQ(healthz->body(), "OK");
    // Asks on the side that is not faulty: wikipedia when the upstream is broken, otherwise
    // "wren", which is not local and so goes to the upstream. The mock's JSON has no content_urls,
    // which wikipedia reads as a summary without a result, so the search still gives 200.
    auto healthy =
        exchange(stack_->port(), searchRequest(faulty.upstream() ? "wikipedia" : "wren"));
    ASSERT_TRUE(healthy);
    EXPECT_EQ(healthy->result(), http::status::ok) << healthy->body();
  }

  // Declared before stack_ so that it is destroyed after it and the server never outlives its
  // healthy services.
  MockHttpServer healthy_;
  std::optional<SearchStack> stack_;
};

TEST_F(OutsideFaultTest, ServiceThatNeverAnswersTimesOut) {
  for (const Route& route : {Route{"webone"}, Route{"wikipedia"}, Route{"braveapi"}}) {
    SCOPED_TRACE(route.engine);
    ScriptedServer silent(scripts::silent());
    // The short limit keeps the three rounds quick; the default would make each wait 5 seconds.
    start(route, silent.baseURL(), 500ms);
    expectFailure(route, "timeout was reached");
  }
}

TEST_F(OutsideFaultTest, BodyCutShortFails) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.engine);
    ScriptedServer cut(scripts::cutBody(1000, 10));
    start(route, cut.baseURL());
    expectFailure(route, "partial file");
  }
}

TEST_F(OutsideFaultTest, EndlessBodyIsReadOnlyUpToTheCap) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.engine);
    // Lives outside the inner block because the script counts into it. The block ends the scripted
    // server before the total is read.
    std::atomic<std::size_t> sent{0};
    {
      ScriptedServer endless(scripts::endlessBody(sent));
      // The long time-out leaves the size cap to end the exchange; a shorter one might fire first
      // on a slow machine and give another message.
      start(route, endless.baseURL(), 30s);
      // A local engine names its cap; the upstream's cut JSON does not read.
      expectFailure(route,
                    route.upstream() ? "decode upstream JSON: " : ": reply larger than 4 MiB");
    }
    // The cap plus what the sockets buffer; the script itself gives up at 256 MiB.
    EXPECT_LT(sent.load(), std::size_t{32} << 20);
  }
}

TEST_F(OutsideFaultTest, InvalidPayloadsFailTheSearch) {
  struct Case {
    Route route;
    const char* contentType;
    const char* body;
    const char* messagePart;
  };
  // The upstream cases name the decoding error, while the local ones leave the wording open with
  // an empty part. The last body defines entity a as a reference to itself, so expanding it would
  // have no end and the parser has to refuse it.
  const Case cases[] = {
      {{"webone"},
       "application/json",
       R"({"query":"x","results":[{"title":)",
       "decode upstream JSON: "},
      {{"webone"}, "application/json", "<html>busy</html>", "decode upstream JSON: "},
      {{"wikipedia"}, "application/json", "{\"title\":", ""},
      {{"crossref"}, "application/json", "[1,2", ""},
      {{"braveapi"}, "application/json", "{\"web\":{\"results\":\"no\"}}", ""},
      {{"arxiv"}, "application/atom+xml", "<feed><entry><title>t</entry>", ""},
      {{"arxiv"},
       "application/atom+xml",
       "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a "
       "\"&a;\">]><feed>&a;</feed>",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ScriptedServer bad(scripts::answer([&](std::string_view) {
      return scripts::response(200, std::string("Content-Type: ") + c.contentType + "\r\n", c.body);
    }));
    start(c.route, bad.baseURL());
    expectFailure(c.route, c.messagePart);
  }
}

TEST_F(OutsideFaultTest, BrokenHTMLGivesAnEmptyPageNotAFailure) {
  // Static, so the lambda below can use it without a capture. The text holds a NUL byte, so its
  // length comes from sizeof, less one for the terminator; measuring it as a C string would stop
  // inside the href.
  static constexpr char kBroken[] = "<html><<a href=\"\0\">\xff</td></table";
  ScriptedServer bad(scripts::answer([](std::string_view) {
    return scripts::response(200, "Content-Type: text/html\r\n",
                             std::string_view(kBroken, sizeof kBroken - 1));
  }));
  start({"qwant"}, bad.baseURL());
  auto reply = search({"qwant"});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), http::status::ok) << reply->body();
  EXPECT_NE(reply->body().find(R"("results":[])"), std::string::npos) << reply->body();
  expectStillServing({"qwant"});
}

// /hop/N/... redirects to /hop/N-1/... until N is 0, which answers `body`.
Script redirectChain(std::string body) {
  return scripts::answer([body = std::move(body)](std::string_view head) {
    std::string_view target = scripts::target(head);
    constexpr std::string_view kPrefix = "/hop/";
    // Length of the number between the prefix and the next slash. For "/hop/10/search" the slash
    // is at 7, so digits is 2, left is 10 and the next target is "/hop/9/search". The slash must
    // be there, which holds as long as the client appends its own path to the base URL.
    const std::size_t digits = target.find('/', kPrefix.size()) - kPrefix.size();
    const int left = std::stoi(std::string(target.substr(kPrefix.size(), digits)));
    if (left == 0) return scripts::response(200, "Content-Type: application/json\r\n", body);
    const std::string next = std::string(kPrefix) + std::to_string(left - 1) +
                             std::string(target.substr(kPrefix.size() + digits));
    return scripts::response(302, "Location: " + next + "\r\n", "");
  });
}

TEST_F(OutsideFaultTest, TenRedirectsAreFollowedAndElevenFail) {
  struct Case {
    Route route;
    int hops;
    const char* body;
  };
  // A null body marks a chain that must fail. Its final answer is then a mere "{}", which should
  // not be reached.
  const Case cases[] = {
      {{"webone"}, 10, R"({"query":"x","results":[]})"},
      {{"webone"}, 11, nullptr},
      {{"wikipedia"}, 11, nullptr},
      {{"braveapi"}, 10, R"({"web":{"results":[]}})"},
      {{"braveapi"}, 11, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.route.engine) + " " + std::to_string(c.hops));
    ScriptedServer chain(redirectChain(c.body ? c.body : "{}"));
    start(c.route, chain.baseURL() + "/hop/" + std::to_string(c.hops));
    if (c.body) {
      auto reply = search(c.route);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->result(), http::status::ok) << reply->body();
    } else {
      expectFailure(c.route, "redirects hit maximum amount");
    }
    // Ten hops take 11 requests, the first and one for each redirect. Eleven hops stop at 11 as
    // well: the eleventh redirect is received but not followed.
    EXPECT_EQ(chain.requestCount(), std::size_t(c.body ? c.hops + 1 : 11));
  }
}

TEST_F(OutsideFaultTest, RedirectToAnotherSchemeIsNotFollowed) {
  for (const char* location :
       {"file:///etc/passwd", "ftp://127.0.0.1:1/x", "gopher://127.0.0.1:1/"}) {
    for (const Route& route : {Route{"webone"}, Route{"crossref"}, Route{"braveapi"}}) {
      SCOPED_TRACE(std::string(route.engine) + " -> " + location);
      ScriptedServer away(scripts::answer([&](std::string_view) {
        return scripts::response(302, std::string("Location: ") + location + "\r\n", "");
      }));
      start(route, away.baseURL());
      auto reply = search(route);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->result(), http::status::internal_server_error) << reply->body();
      // A password file usually has a line starting with "root:", so its absence shows that the
      // file was not read into the reply.
      EXPECT_EQ(reply->body().find("root:"), std::string::npos) << reply->body();
      // The single request is the one that got the redirect; no second one came back to this
      // server.
      EXPECT_EQ(away.requestCount(), 1u);
      expectStillServing(route);
    }
  }
}

TEST_F(OutsideFaultTest, CertificateThatDoesNotVerifyEndsTheExchangeBeforeAnyRequest) {
  for (const Route& route : {Route{"webone"}, Route{"braveapi"}}) {
    SCOPED_TRACE(route.engine);
    // The script would answer with a valid upstream reply, so for webone the certificate is what
    // makes the search fail, not the content.
    ScriptedServer tls(scripts::answer([](std::string_view) {
                         return scripts::response(200, "", std::string(kUpstreamReply));
                       }),
                       ScriptedServer::Transport::tls);
    start(route, tls.baseURL());
    expectFailure(route, "certificate");
    // Nothing, the Brave key included, went over the unverified connection.
    EXPECT_EQ(tls.requestCount(), 0u);
  }
}

}  // namespace
}  // namespace sondrel::testing
