/*
 * Tests the mock HTTP server over a blocking loopback socket: what it records of a request, how it
 * answers, delays, holds or drops one, and whether it notices a client leaving. Each test sets the
 * reply or handler before the client sends, then checks the bytes that come back, the recorded
 * requests or the server's wait calls.
 */
#include "support/mock_http_server.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace sondrel::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using Fields = std::vector<std::pair<std::string, std::string>>;

// A raw blocking connection, so the test controls every byte the server sees.
class RawClient {
 public:
  explicit RawClient(unsigned short port) : socket_(loop_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  }

  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

  http::response<http::string_body> readResponse() {
    http::response<http::string_body> response;
    http::read(socket_, buffer_, response);
    return response;
  }

  // True when the server closed the connection without sending anything.
  bool closedByServer() {
    // Blocks until a byte, the end of the stream or an error arrives. A reset gives an error other
    // than eof and so does not count as an orderly close.
    char byte;
    boost::system::error_code error;
    const auto n = socket_.read_some(asio::buffer(&byte, 1), error);
    return n == 0 && error == asio::error::eof;
  }

  void close() { socket_.close(); }

 private:
  // Must stay ahead of socket_, which is built on it and has to be destroyed before it.
  asio::io_context loop_;
  asio::ip::tcp::socket socket_;
  // Kept between calls, because a read may take in bytes of the following response and leaves them
  // here for the next one.
  boost::beast::flat_buffer buffer_;
};

TEST(MockHttpServerTest, RecordsRequestsAndAnswersOnOneKeptAliveConnection) {
  MockHttpServer server;
  server.setHandler([](const RecordedRequest& request) {
    return MockReply{.status = request.path() == "/a" ? 200 : 201,
                     .headers = {{"X-Reply", "yes"}},
                     .body = "got " + request.body};
  });
  RawClient client(server.port());

  client.send("GET /a?x=1&y=2 HTTP/1.1\r\nHost: h\r\nX-B: 2\r\nx-a: 1\r\n\r\n");
  auto first = client.readResponse();
  EXPECT_EQ(first.result_int(), 200);
  EXPECT_EQ(first["X-Reply"], "yes");
  EXPECT_EQ(first[http::field::content_length], "4");
  EXPECT_EQ(first.body(), "got ");

  client.send(
      "POST /b HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n");
  auto second = client.readResponse();
  EXPECT_EQ(second.result_int(), 201);
  EXPECT_EQ(second.body(), "got hello");

  // Two requests must be on record before they are indexed below.
  ASSERT_TRUE(server.waitForRequests(2, 5s));
  const auto requests = server.requests();
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/a?x=1&y=2");
  EXPECT_EQ(requests[0].query(), "x=1&y=2");
  // The record keeps the order and letter case as sent, while the lookup of "X-A" below finds
  // "x-a" regardless of case.
  EXPECT_EQ(requests[0].headers, (Fields{{"Host", "h"}, {"X-B", "2"}, {"x-a", "1"}}));
  EXPECT_EQ(requests[0].header("X-A"), "1");
  EXPECT_EQ(requests[0].header("missing"), std::nullopt);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path(), "/b");
  EXPECT_EQ(requests[1].query(), "");
  EXPECT_EQ(requests[1].body, "hello");
  EXPECT_EQ(server.connectionCount(), 1u);
}

TEST(MockHttpServerTest, DropConnectionClosesWithoutAnswering) {
  MockHttpServer server;
  server.setReply({.dropConnection = true});
  RawClient client(server.port());
  client.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(client.closedByServer());
}

// Both a held request and one still in its delay must notice that the client went away.
TEST(MockHttpServerTest, ReportsClientCloseWhileHoldingOrDelaying) {
  // The 60 s delay is far longer than the 5 s wait below, so the close must be noticed during the
  // delay, not when the reply is due.
  for (const MockReply& reply : {MockReply{.hold = true}, MockReply{.delay = 60s}}) {
    MockHttpServer server;
    server.setReply(reply);
    RawClient client(server.port());
    client.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(server.waitForRequests(1, 5s));
    // While the client is still connected the wait must run out, which shows that a close is not
    // reported too early.
    EXPECT_FALSE(server.waitForClientClose(50ms));
    client.close();
    EXPECT_TRUE(server.waitForClientClose(5s)) << "hold=" << reply.hold;
  }
}

TEST(MockHttpServerTest, AnswersAfterTheDelay) {
  MockHttpServer server;
  server.setReply({.body = "late", .delay = 100ms});
  RawClient client(server.port());
  // Taken before the request is sent, so the measured time covers the whole delay.
  const auto start = std::chrono::steady_clock::now();
  client.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(client.readResponse().body(), "late");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

}  // namespace
}  // namespace sondrel::testing
