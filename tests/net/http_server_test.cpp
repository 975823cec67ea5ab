/*
 * Runs a real HttpServer on a port the kernel picks and talks to it through raw clients, which
 * lets a test send partial, pipelined or malformed requests. Each fixture test calls start()
 * first, since port() reads the server that start() stores. The handler then picks its behaviour
 * by request path and runs on the server's loops, while the test body runs on its own thread; the
 * two meet through replies and through promises that tell how far a handler got. The last test
 * calls listen directly, to see which addresses it turns down.
 */
#include "net/http_server.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <ctime>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_http_client.h"

namespace sondrel::net {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using testing::RawHttpClient;
using testing::TestResponse;

// An upper bound for waiting on a handler's promise. A passing test goes on as soon as the promise
// is set, so only a failure takes this long.
constexpr auto kWait = 5s;

// The 11 is Beast's way to write HTTP/1.1. The reply leaves here without Date or Content-Length
// and with this version even for a 1.0 client; the tests expect the server to fill in the fields
// and match the version.
ServerReply textReply(std::string body) {
  ServerReply reply{http::status::ok, 11};
  reply.body() = std::move(body);
  return reply;
}

// Every reply carries Date and a Content-Length that frames its body.
void expectFramed(const TestResponse& reply, bool replyToHead = false) {
  const std::string date(reply[http::field::date]);
  std::tm parsed{};
  // strptime returns where it stopped, or null on a mismatch, so comparing with the end of the
  // string rules out trailing text. The length check is needed as well, because strptime also
  // accepts a one-digit day or hour where the fixed format has two.
  const char* end = ::strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parsed);
  EXPECT_TRUE(date.size() == 29 && end == date.c_str() + date.size()) << date;
  // In a helper this ends only the helper, not the test that called it.
  ASSERT_TRUE(reply.has_content_length());
  // For HEAD the length describes the body a GET would have had, so it cannot match the empty one
  // received.
  if (!replyToHead) {
    EXPECT_EQ(reply[http::field::content_length], std::to_string(reply.body().size()));
  }
}

// The headers argument must consist of whole lines, each with its own CRLF, because the last
// append adds only the blank line that ends the header block.
std::string get(std::string_view target, std::string_view version = "1.1",
                std::string_view headers = "") {
  return std::string("GET ")
      .append(target)
      .append(" HTTP/")
      .append(version)
      .append("\r\nHost: test\r\n")
      .append(headers)
      .append("\r\n");
}

// Larger than any socket buffer, and no two nearby offsets alike: a piece sent twice, skipped or
// out of place shows.
std::string largeBody() {
  std::string body;
  // Appends "0,1,2," and so on until at least 16 MiB are reached, so the last number may overshoot
  // a little. The result is the same on each call, which lets a test compare a reply with a fresh
  // copy.
  for (int i = 0; body.size() < (16 << 20); ++i) body.append(std::to_string(i)).push_back(',');
  return body;
}

class HttpServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the kernel choose a free port, which port() then reports. The server starts only
  // after listen succeeded; if it fails, server_ stays empty.
  void start(ServerLimits limits = {}, int threads = 2) {
    auto server = HttpServer::listen({.port = 0, .threads = threads, .limits = limits},
                                     [this](const ServerRequest& r) { return handle(r); });
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    server_->start();
  }
  unsigned short port() const { return server_->port(); }

  // /echo: method, target and body; /slow: answers after a pause; /hold: until cancelled;
  // /thread: the loop's thread; /pause: the same after half a second; /large: largeBody();
  // /kept: the same, keeping an object that tells when it is let go; anything else: "hello
  // world".
  asio::awaitable<ServerReply> handle(const ServerRequest& request) {
    const std::string target(request.target());
    if (target == "/large") co_return textReply(largeBody());
    if (target == "/kept") {
      ServerReply reply = textReply(largeBody());
      // The deleter runs when the last owner lets go of the object, and so reports the moment of
      // release to the test.
      reply.keptUntilSent.reset(new int(0), [this](const int* kept) {
        delete kept;
        keptReleased_.set_value();
      });
      co_return reply;
    }
    // A prefix match, so that a query such as /echo?3 can mark a request; the reply repeats the
    // whole target.
    if (target.starts_with("/echo")) {
      co_return textReply(std::string(request.method_string()) + " " + target + "\n" +
                          request.body());
    }
    if (target == "/slow") {
      asio::steady_timer pause(co_await asio::this_coro::executor, 50ms);
      // Set before the pause, so the test knows that the handler is running and has the next 50 ms
      // to send more.
      slowStarted_.set_value();
      co_await pause.async_wait(asio::use_awaitable);
      co_return textReply("slow");
    }
    if (target == "/hold") {
      asio::steady_timer forever(co_await asio::this_coro::executor, 24h);
      holding_.set_value();
      // as_tuple delivers a cancelled wait as an error code instead of an exception, so the
      // coroutine goes on and can report the cancellation. The day-long timer will not expire
      // within a test.
      auto [ec] = co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted) cancelled_.set_value();
      co_return textReply("held");
    }
    if (target == "/pause") {
      asio::steady_timer pause(co_await asio::this_coro::executor, 500ms);
      co_await pause.async_wait(asio::use_awaitable);
    }
    // A /pause request arrives here after its wait, so the id is that of the thread on which the
    // coroutine resumed. The wait does not block the loop, which can serve other connections
    // meanwhile.
    if (target == "/thread" || target == "/pause") {
      std::ostringstream id;
      id << std::this_thread::get_id();
      co_return textReply(id.str());
    }
    co_return textReply("hello world");
  }

  std::unique_ptr<HttpServer> server_;
  // A promise can be set only once and a second set_value throws, so a test may ask for /slow,
  // /hold or /kept no more than once.
  std::promise<void> slowStarted_;
  std::promise<void> holding_;
  std::promise<void> cancelled_;
  std::promise<void> keptReleased_;
};

TEST_F(HttpServerTest, KeepsAliveAsTheProtocolVersionAndConnectionHeaderSay) {
  struct Case {
    const char* name;
    std::string request;
    unsigned version;
    bool keptAlive;
  };
  // HTTP/1.1 keeps a connection unless told to close it, HTTP/1.0 closes it unless told to keep
  // it; the four cases cover each default and its reversal.
  const Case cases[] = {
      {"1.1 by default", get("/echo"), 11, true},
      {"1.1 asked to close", get("/echo", "1.1", "Connection: close\r\n"), 11, false},
      {"1.0 by default", get("/echo", "1.0"), 10, false},
      {"1.0 asked to keep alive", get("/echo", "1.0", "Connection: keep-alive\r\n"), 10, true},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpClient client(port());
    // Three rounds on the same socket prove that the connection really goes on, beyond what the
    // reply's headers claim.
    for (int round = 0; round < (c.keptAlive ? 3 : 1); ++round) {
      ASSERT_TRUE(client.send(c.request));
      auto reply = client.read();
      ASSERT_TRUE(reply);
      expectFramed(*reply);
      EXPECT_EQ(reply->result(), http::status::ok);
      EXPECT_EQ(reply->version(), c.version);
      EXPECT_EQ(reply->body(), "GET /echo\n");
      EXPECT_EQ(reply->keep_alive(), c.keptAlive);
    }
    if (!c.keptAlive) {
      EXPECT_TRUE(client.waitForClose());
    }
  }
}

// Most of such a reply waits for the client to read; the connection goes on afterwards.
TEST_F(HttpServerTest, WritesRepliesLargerThanTheSocketTakesToAClientThatReadsLate) {
  start();
  RawHttpClient client(port());
  ASSERT_TRUE(client.send(get("/large") + get("/echo")));
  // Gives the server time to fill the socket buffers and get stuck in the middle of the reply
  // before the client reads.
  std::this_thread::sleep_for(200ms);
  auto large = client.read();
  ASSERT_TRUE(large);
  expectFramed(*large);
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 16 MiB bodies on a mismatch.
  EXPECT_TRUE(large->body() == largeBody());
  auto next = client.read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body(), "GET /echo\n");
}

// What a handler keeps for its reply is not held while a slow client reads the reply.
TEST_F(HttpServerTest, LetsGoOfWhatTheHandlerKeptOnceTheSocketTookTheReply) {
  start();
  RawHttpClient client(port());
  ASSERT_TRUE(client.send(get("/kept")));
  // The client has not called read() yet, so the release cannot depend on its reading. The whole
  // body must still arrive afterwards.
  EXPECT_EQ(keptReleased_.get_future().wait_for(kWait), std::future_status::ready);
  auto reply = client.read();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->body() == largeBody());
}

TEST_F(HttpServerTest, AnswersPipelinedRequestsInOrderWithoutCancellingTheFirst) {
  start();
  RawHttpClient client(port());
  ASSERT_TRUE(client.send(get("/echo?1") + get("/slow")));
  // These arrive while the first handler is busy: they must stay unread for their turn and
  // must not pass for a client that left.
  ASSERT_EQ(slowStarted_.get_future().wait_for(kWait), std::future_status::ready);
  ASSERT_TRUE(client.send(get("/echo?3") + get("/echo?4")));
  // The distinct queries show which request each reply answers, so a swapped, lost or repeated
  // reply is noticed.
  for (std::string_view expected : {"GET /echo?1\n", "slow", "GET /echo?3\n", "GET /echo?4\n"}) {
    auto reply = client.read();
    ASSERT_TRUE(reply);
    expectFramed(*reply);
    EXPECT_EQ(reply->body(), expected);
  }
}

TEST_F(HttpServerTest, AnswersExpectContinueBeforeTheBodyIsSent) {
  start();
  RawHttpClient client(port());
  // The five body bytes are held back until the interim reply is in. A server that waited for the
  // body first would leave both sides waiting.
  ASSERT_TRUE(client.send(
      "POST /echo HTTP/1.1\r\nHost: test\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  auto interim = client.read();
  ASSERT_TRUE(interim);
  // No expectFramed here: a 100 reply has no body and so no Content-Length to check.
  EXPECT_EQ(interim->result(), http::status::continue_);
  ASSERT_TRUE(client.send("hello"));
  auto reply = client.read();
  ASSERT_TRUE(reply);
  expectFramed(*reply);
  EXPECT_EQ(reply->body(), "POST /echo\nhello");
}

TEST_F(HttpServerTest, AnswersHeadWithTheLengthOfTheBodyButNoBody) {
  start();
  RawHttpClient client(port());
  ASSERT_TRUE(client.send("HEAD /fixed HTTP/1.1\r\nHost: test\r\n\r\n" + get("/fixed")));
  // The reader must be told that this answers a HEAD, or it would take the Content-Length of 11 at
  // its word and wait for a body. The path has no branch of its own in handle(), so it gets the 11
  // bytes of "hello world".
  auto head = client.read(/*replyToHead=*/true);
  ASSERT_TRUE(head);
  expectFramed(*head, /*replyToHead=*/true);
  EXPECT_EQ((*head)[http::field::content_length], "11");
  EXPECT_EQ(head->body(), "");
  // Had the HEAD reply carried a body, this reply would start inside it.
  auto following = client.read();
  ASSERT_TRUE(following);
  EXPECT_EQ(following->body(), "hello world");
}

TEST_F(HttpServerTest, ReadsChunkedRequestBodies) {
  start();
  // Chunks of 5 and 6 bytes make the 11-byte body. The chunk extension and the trailer belong to
  // the framing and must not appear in it.
  auto reply =
      testing::exchange(port(),
                        "POST /echo HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nTrailer: x\r\n\r\n");
  ASSERT_TRUE(reply);
  expectFramed(*reply);
  EXPECT_EQ(reply->body(), "POST /echo\nhello world");
}

TEST_F(HttpServerTest, RejectsRequestsBeyondTheLimitsAndCloses) {
  auto fields = [](int n) {
    std::string headers;
    for (int i = 1; i < n; ++i) headers += "X-Field-" + std::to_string(i) + ": v\r\n";
    return headers;  // with Host: n fields
  };
  const std::string post = "POST /echo HTTP/1.1\r\nHost: test\r\n";
  struct Case {
    const char* name;
    std::string request;
    http::status status;
  };
  // The long header makes a block of 16039 bytes in the first case, under 16 KiB, and of 16423 in
  // the second, just over. Declared bodies are never sent, so those requests must be refused on
  // the header alone, and with 413 as the first reply, not 100. Each chunk of 0x300 is 768 bytes
  // and fits the cap of 1024; only their sum, 1536, exceeds it.
  const Case cases[] = {
      {"header block at the limit", get("/", "1.1", "X-Big: " + std::string(16000, 'a') + "\r\n"),
       http::status::ok},
      {"header block over the limit",
       get("/", "1.1", "X-Big: " + std::string(16 * 1024, 'a') + "\r\n"),
       http::status::request_header_fields_too_large},
      {"100 fields", get("/", "1.1", fields(100)), http::status::ok},
      {"101 fields", get("/", "1.1", fields(101)), http::status::request_header_fields_too_large},
      {"declared body over the cap", post + "Content-Length: 1025\r\n\r\n",
       http::status::payload_too_large},
      {"declared body over the cap, expecting 100-continue",
       post + "Expect: 100-continue\r\nContent-Length: 5000000\r\n\r\n",
       http::status::payload_too_large},
      {"chunked body over the cap",
       post + "Transfer-Encoding: chunked\r\n\r\n300\r\n" + std::string(0x300, 'a') +
           "\r\n300\r\n" + std::string(0x300, 'a') + "\r\n0\r\n\r\n",
       http::status::payload_too_large},
      {"malformed request line", "GET /\r\n\r\n", http::status::bad_request},
      {"malformed header field", "GET / HTTP/1.1\r\nHost test\r\n\r\n", http::status::bad_request},
      {"malformed Content-Length", post + "Content-Length: 12x\r\n\r\n", http::status::bad_request},
      {"malformed chunk", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       http::status::bad_request},
  };
  ServerLimits limits;
  limits.maxBodyBytes = 1024;
  start(limits);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpClient client(port());
    // The result is not checked, as the server may refuse and close before it has taken all the
    // bytes.
    client.send(c.request);
    auto reply = client.read();
    ASSERT_TRUE(reply);
    expectFramed(*reply);
    EXPECT_EQ(reply->result(), c.status);
    // What is left of a refused request could be read as the start of the next one, so the
    // connection must not be used again.
    if (c.status != http::status::ok) {
      EXPECT_FALSE(reply->keep_alive());
      EXPECT_TRUE(client.waitForClose());
    }
  }
}

TEST_F(HttpServerTest, ClosesConnectionsWhoseHeadersTrickleIn) {
  ServerLimits limits;
  limits.headerTimeout = 100ms;
  start(limits);
  // Sends nothing at all, so the time limit has to run from the opening of the connection and not
  // from the first byte.
  RawHttpClient silent(port());
  RawHttpClient trickling(port());
  ASSERT_TRUE(trickling.send("GET / HTTP/1.1\r\nHost: te"));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(trickling.waitForClose());
  EXPECT_TRUE(silent.waitForClose());
  // The bound is half the timeout because the clock starts after both connections were opened,
  // when part of the 100 ms may be gone.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 50ms);
}

TEST_F(HttpServerTest, ClosesIdleKeptAliveConnections) {
  ServerLimits limits;
  limits.idleTimeout = 100ms;
  start(limits);
  RawHttpClient client(port());
  ASSERT_TRUE(client.send(get("/")));
  ASSERT_TRUE(client.read());
  EXPECT_TRUE(client.waitForClose());
}

TEST_F(HttpServerTest, CancelsTheHandlerWhenTheClientGoesAway) {
  start();
  RawHttpClient client(port());
  ASSERT_TRUE(client.send(get("/hold")));
  // Without this wait the client could leave before the handler runs, and there would be nothing
  // to cancel.
  ASSERT_EQ(holding_.get_future().wait_for(kWait), std::future_status::ready);
  client.close();
  EXPECT_EQ(cancelled_.get_future().wait_for(kWait), std::future_status::ready);
}

TEST_F(HttpServerTest, StopEndsConnectionsWithHandlersInFlight) {
  start();
  RawHttpClient held(port());
  RawHttpClient idle(port());
  ASSERT_TRUE(held.send(get("/hold")));
  ASSERT_TRUE(idle.send(get("/")));
  ASSERT_TRUE(idle.read());
  ASSERT_EQ(holding_.get_future().wait_for(kWait), std::future_status::ready);
  // At this point one connection sits in a handler that would wait a day and the other is idle
  // after its reply, so stop() has to end both kinds; wait() must then report success.
  server_->stop();
  EXPECT_TRUE(held.waitForClose());
  EXPECT_TRUE(idle.waitForClose());
  EXPECT_TRUE(server_->wait());
}

// Over the cap a client waits in the backlog while the connections in use keep it; once one
// is idle between requests, it gives way.
TEST_F(HttpServerTest, ConnectionsOverTheCapWaitUntilOneIsIdle) {
  ServerLimits limits;
  limits.maxConnectionsPerLoop = 1;
  // With a single loop there is no other to hand the second client to, so it can only wait.
  start(limits, /*threads=*/1);
  RawHttpClient first(port());
  ASSERT_TRUE(first.send("GET / HTTP/1.1\r\nHost: test\r\n"));  // a request in progress
  RawHttpClient second(port());
  // The kernel completes the connection and buffers the bytes in the backlog, so this succeeds
  // before the server has accepted the client.
  ASSERT_TRUE(second.send(get("/")));
  // The blank line completes the first request. Once answered, that connection is idle and gives
  // up its place, which is why the first client is closed at the end.
  ASSERT_TRUE(first.send("\r\n"));
  EXPECT_TRUE(first.read());
  EXPECT_TRUE(second.read());
  EXPECT_TRUE(first.waitForClose());
}

TEST_F(HttpServerTest, SpreadsConnectionsOverTheLoopsOfOnePort) {
  start({}, /*threads=*/4);
  std::vector<std::unique_ptr<RawHttpClient>> clients;
  for (int i = 0; i < 32; ++i) {
    clients.push_back(std::make_unique<RawHttpClient>(port()));
    ASSERT_TRUE(clients.back()->send(get("/thread")));
  }
  std::set<std::string> threads;
  for (auto& client : clients) {
    auto reply = client->read();
    ASSERT_TRUE(reply);
    threads.insert(reply->body());
  }
  // How the kernel distributes clients is not fixed, so only more than one thread is required, not
  // all four.
  EXPECT_GT(threads.size(), 1u);
}

// The kernel spreads clients over the loops only about evenly. A loop that holds its share
// hands the next clients to one with room rather than leaving them in its backlog until one of
// its own leaves: sixteen clients on two loops of eight each are all served at once.
TEST_F(HttpServerTest, HandsClientsBeyondALoopsShareToALoopWithRoom) {
  ServerLimits limits;
  limits.maxConnectionsPerLoop = 8;
  start(limits, /*threads=*/2);
  const auto begin = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<RawHttpClient>> clients;
  // A client left waiting would get its turn only when a connection on its loop finished its 500
  // ms pause, and would then pause itself: 1000 ms in all, which the 950 ms bound below catches.
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<RawHttpClient>(port()));
    ASSERT_TRUE(clients.back()->send(get("/pause")));
  }
  std::map<std::string, int> perThread;
  for (auto& client : clients) {
    auto reply = client->read();
    ASSERT_TRUE(reply);
    ++perThread[reply->body()];
  }
  // One pause, not two: no client waited for another to leave.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 950ms);
  EXPECT_EQ(perThread.size(), 2u);
  // Sixteen clients fill two loops of eight exactly, so any other split means that a loop went
  // over its share.
  for (const auto& [thread, count] : perThread) EXPECT_EQ(count, 8) << thread;
}

TEST(HttpServerListenTest, ReportsAddressesThatCannotBeOpened) {
  asio::io_context context;
  asio::ip::tcp::acceptor taken(context, {asio::ip::tcp::v4(), 0});
  const std::int64_t takenPort = taken.local_endpoint().port();
  const auto noHandler = [](const ServerRequest&) -> asio::awaitable<ServerReply> {
    co_return ServerReply{};
  };
  struct Case {
    // Wide enough to hold ports out of range. In 16 bits 65536 would wrap to 0, which is a valid
    // request for any free port.
    std::int64_t port;
    std::string error;
    std::string address = "";
  };
  const std::string portText = std::to_string(takenPort);
  const Case cases[] = {
      {takenPort, "listen tcp :" + portText + ": bind: address already in use"},
      {takenPort, "listen tcp 127.0.0.1:" + portText + ": bind: address already in use",
       "127.0.0.1"},
      {-1, "listen tcp: address -1: invalid port"},
      {65536, "listen tcp: address 65536: invalid port"},
      {65536, "listen tcp: address [::1]:65536: invalid port", "::1"},
      {0, "listen tcp: address localhost: not an IP address", "localhost"},
      {0, "listen tcp: address 127.0.0.1:80: not an IP address", "127.0.0.1:80"},
  };
  for (const Case& c : cases) {
    const ServerOptions options{.address = c.address, .port = c.port, .threads = 2, .limits = {}};
    auto server = HttpServer::listen(options, noHandler);
    ASSERT_FALSE(server) << c.port;
    EXPECT_EQ(server.error().message(), c.error);
    // check() refuses what listen refuses before it opens anything.
    const auto checked = HttpServer::check(options);
    // Only an attempt to bind can find out that a port is taken, so check() passes exactly those
    // cases whose error comes from bind.
    EXPECT_EQ(checked.has_value(), c.error.find("bind:") != std::string::npos) << c.error;
  }
}

}  // namespace
}  // namespace sondrel::net
