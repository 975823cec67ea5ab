// Clients that misbehave, against the whole server with its default limits: every malformed,
// oversized or ambiguous request is refused with a 4xx or a closed connection, nothing that
// rides behind it is answered, and the server goes on serving.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "support/mock_http_server.h"
#include "support/raw_http_client.h"
#include "support/search_stack.h"

namespace sondrel::testing {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kHealthz = "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n";

class HostileRequestTest : public ::testing::Test {
 protected:
  HostileRequestTest() {
    MockReply reply;
    reply.body = R"({"query":"x","results":[]})";
    mock_.setReply(reply);
    SearchStackOptions options;
    options.upstreamURL = mock_.baseURL();
    options.outside = outsideServicesAt(mock_.baseURL());
    stack_.emplace(options);
  }

  void expectStillServing() {
    auto reply = exchange(stack_->port(), kHealthz);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), http::status::ok);
  }

  MockHttpServer mock_;
  std::optional<SearchStack> stack_;
};

std::string withHeaders(std::string_view headers, std::string_view body = "") {
  return "POST /search HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
         std::string(headers) + "\r\n" + std::string(body);
}

std::string manyFields(int n) {
  std::string fields;
  for (int i = 0; i < n; ++i) fields += "X-F" + std::to_string(i) + ": v\r\n";
  return fields;
}

TEST_F(HostileRequestTest, RefusesWithA4xxOrClosesAndAnswersNothingBehind) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each request is followed by a well-formed one that must not be answered: a server that
  // reads the first one differently from the client would answer it.
  const Case cases[] = {
      {"header block over 16 KiB",
       "GET /healthz HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n"},
      {"too many header fields", "GET /healthz HTTP/1.1\r\nHost: t\r\n" + manyFields(200) + "\r\n"},
      {"declared body over the cap", withHeaders("Content-Length: 13000000\r\n")},
      {"chunk over the cap", withHeaders("Transfer-Encoding: chunked\r\n", "d00000\r\nq=x")},
      {"Content-Length and Transfer-Encoding",
       withHeaders("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n")},
      {"Transfer-Encoding and Content-Length",
       withHeaders("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n")},
      {"two different Content-Length values",
       withHeaders("Content-Length: 3\r\nContent-Length: 5\r\n", "q=x")},
      {"Content-Length list", withHeaders("Content-Length: 3, 5\r\n", "q=x")},
      {"negative Content-Length", withHeaders("Content-Length: -3\r\n", "q=x")},
      {"unknown transfer coding", withHeaders("Transfer-Encoding: gzip\r\n", "q=x")},
      {"control byte in the method", std::string("G\x01T /healthz HTTP/1.1\r\nHost: t\r\n\r\n")},
      {"empty method", " /healthz HTTP/1.1\r\nHost: t\r\n\r\n"},
      {"NUL in the target", std::string("GET /hea\0lthz HTTP/1.1\r\nHost: t\r\n\r\n", 36)},
      {"space in the target", "GET /healthz x HTTP/1.1\r\nHost: t\r\n\r\n"},
      {"unknown protocol version", "GET /healthz HTTP/2.7\r\nHost: t\r\n\r\n"},
      {"not HTTP at all", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n"},
      {"header without a name", "GET /healthz HTTP/1.1\r\n: v\r\nHost: t\r\n\r\n"},
      {"space before the colon", "GET /healthz HTTP/1.1\r\nHost : t\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpClient client(stack_->port());
    client.send(c.bytes + std::string(kHealthz));
    if (auto reply = client.read()) {
      EXPECT_GE(reply->result_int(), 400);
      EXPECT_LT(reply->result_int(), 500);
      EXPECT_FALSE(reply->keep_alive());
    }
    EXPECT_TRUE(client.waitForClose());
  }
  expectStillServing();
}

TEST_F(HostileRequestTest, WellFramedNonsenseGetsA4xxAndTheConnectionStays) {
  struct Case {
    const char* target;
    http::status status;
  };
  const Case cases[] = {
      {"healthz", http::status::not_found},
      {"*", http::status::not_found},
      {"/search?q=%zz", http::status::bad_request},
      {"/search?q=%", http::status::bad_request},
      {"/search?q=x&pageno=99999999999999999999", http::status::bad_request},
      {"/search?q=x&timeout_limit=-inf", http::status::bad_request},
      {"/%2e%2e/%2e%2e/etc/passwd", http::status::not_found},
  };
  RawHttpClient client(stack_->port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_TRUE(client.send("BREW " + std::string(c.target) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), c.status);
  }
  ASSERT_TRUE(client.send(kHealthz));
  auto reply = client.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body(), "OK");
}

// Lists that a well-framed request may carry in the thousands are walked once on the way to
// the upstream, so one search for 100 000 engines does not hold its event loop for long. The
// bound is generous, for the sanitizer builds: walking the names quadratically took 28 s.
TEST_F(HostileRequestTest, AHundredThousandEnginesAreAskedOfTheUpstreamPromptly) {
  constexpr int kEngines = 100000;
  std::string body = "q=x&engines=";
  for (int i = 0; i < kEngines; ++i) body.append("a").append(std::to_string(i)).append(",");
  body += "A0,a1";  // repeats
  const auto started = std::chrono::steady_clock::now();
  auto reply = exchange(
      stack_->port(), withHeaders("Content-Length: " + std::to_string(body.size()) + "\r\n", body));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), http::status::ok);

  const auto requests = mock_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& sent = requests[0].body;
  const std::size_t start = sent.find("engines=a0%2Ca1%2C");
  ASSERT_NE(start, std::string::npos);
  const std::string_view engines =
      std::string_view(sent).substr(start, sent.find('&', start) - start);
  EXPECT_TRUE(engines.ends_with("%2Ca99999")) << engines.substr(engines.size() - 40);
  EXPECT_EQ(std::ranges::count(engines, '%'), kEngines - 1);  // one escaped comma between each
}

TEST_F(HostileRequestTest, ClientsThatLeaveMidRequestDoNotDisturbOthers) {
  const std::string cuts[] = {
      "GET /sea",
      "GET /search?q=x HTTP/1.1\r\nHost: t\r\nX-Half",
      withHeaders("Content-Length: 100\r\n", "q=x&format=c"),
      withHeaders("Transfer-Encoding: chunked\r\n", "a\r\nq=x"),
      withHeaders("Expect: 100-continue\r\nContent-Length: 3\r\n"),
  };
  RawHttpClient bystander(stack_->port());
  for (const std::string& cut : cuts) {
    SCOPED_TRACE(cut);
    for (int i = 0; i < 50; ++i) {
      RawHttpClient leaving(stack_->port());
      leaving.send(cut);
      leaving.close();
    }
    // A kept-alive connection of a well-behaved client is served throughout.
    ASSERT_TRUE(bystander.send(kHealthz));
    auto reply = bystander.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body(), "OK");
  }
  expectStillServing();
}

}  // namespace
}  // namespace sondrel::testing
