// Requests whose framing would let one client hold memory or a connection without end, or
// whose body this server cannot read as sent: each gets its exact status and a close.
#include <gtest/gtest.h>

#include <boost/beast/http/status.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "support/mock_http_server.h"
#include "support/raw_http_client.h"
#include "support/search_stack.h"

namespace sondrel::testing {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

constexpr std::string_view kChunkedPost =
    "POST /healthz HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";

class FramingLimitsTest : public ::testing::Test {
 protected:
  explicit FramingLimitsTest(net::ServerLimits limits = {}) {
    SearchStackOptions options;
    options.upstreamURL = mock_.baseURL();
    options.outside = outsideServicesAt(mock_.baseURL());
    options.limits = limits;
    stack_.emplace(options);
  }

  MockHttpServer mock_;
  std::optional<SearchStack> stack_;
};

std::string repeated(std::string_view piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

TEST_F(FramingLimitsTest, AnswersEachWithItsStatusAndCloses) {
  struct Case {
    const char* name;
    std::string bytes;
    http::status status;
  };
  // The first two would grow the read buffer by every byte sent: 8 MiB that never end a line.
  const Case cases[] = {
      {"endless chunk extension", std::string(kChunkedPost) + "1;" + std::string(8 << 20, 'a'),
       http::status::bad_request},
      {"endless trailer section",
       std::string(kChunkedPost) + "0\r\n" + repeated("X-Trailer: v\r\n", 8 << 20),
       http::status::bad_request},
      {"HTTP/1.1 without Host", "GET /healthz HTTP/1.1\r\n\r\n", http::status::bad_request},
      {"two Host fields", "GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
       http::status::bad_request},
      {"a coding before chunked",
       "POST /healthz HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       http::status::not_implemented},
      {"a coding before chunked in a field of its own",
       "POST /healthz HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n"
       "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       http::status::not_implemented},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpClient client(stack_->port());
    client.send(c.bytes);
    auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), c.status);
    EXPECT_FALSE(reply->keep_alive());
    EXPECT_TRUE(client.waitForClose());
  }
}

TEST_F(FramingLimitsTest, HTTP10NeedsNoHost) {
  auto reply = exchange(stack_->port(), "GET /healthz HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), http::status::ok);
}

net::ServerLimits shortBodyLimits() {
  net::ServerLimits limits;
  limits.idleTimeout = 400ms;
  limits.bodyTimeout = 1s;
  return limits;
}

class BodyTimeoutTest : public FramingLimitsTest {
 protected:
  BodyTimeoutTest() : FramingLimitsTest(shortBodyLimits()) {}
};

// One byte well within every pause the idle time-out allows, until long after the body's
// deadline: the request is answered 408 at the deadline.
TEST_F(BodyTimeoutTest, ABodyTrickledInIsAnswered408AtItsDeadline) {
  RawHttpClient client(stack_->port());
  ASSERT_TRUE(client.send(
      "POST /search HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 100\r\n\r\nq="));
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 2s && client.send("x")) {
    std::this_thread::sleep_for(150ms);
  }
  auto reply = client.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), http::status::request_timeout);
  EXPECT_TRUE(client.waitForClose());
}

}  // namespace
}  // namespace sondrel::testing
