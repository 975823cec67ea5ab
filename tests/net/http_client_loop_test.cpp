// Time-outs, cancellation and concurrency: how exchanges live on their event loops.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "net/curl_multi.h"
#include "net/http_client.h"
#include "net/http_client_fixture.h"
#include "net/plain_pool.h"
#include "support/mock_http_server.h"
#include "support/run_coroutine.h"

namespace sondrel::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::MockHttpServer;
using testing::MockReply;
using testing::RecordedRequest;

class HttpClientLoopTest : public ::testing::TestWithParam<PlainHTTP> {};
SONDREL_ON_BOTH_PLAIN_PATHS(HttpClientLoopTest);

TEST_P(HttpClientLoopTest, TimesOutTheWholeExchange) {
  MockHttpServer server;
  server.setReply({.body = "late", .delay = 5s});
  auto client = newHttpClient(200ms, GetParam());
  const std::string url = server.baseURL() + "/slow";
  auto response = fetch(*client, {.url = url});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "GET \"" + url + "\" failed: timeout was reached");
  EXPECT_TRUE(server.waitForClientClose(5s));
}

// Runs the loop until the mock has seen `n` requests; false if they never came.
bool runUntilRequests(asio::io_context& loop, const MockHttpServer& server, std::size_t n) {
  for (int round = 0; round < 1000; ++round) {
    if (server.waitForRequests(n, 1ms)) return true;
    loop.run_one_for(10ms);
  }
  return false;
}

// The search's coroutine races the exchange against a timer; the timer wins and the
// exchange must be gone at once, its connection closed. The client's own time-out is far
// away, so only a working cancellation lets the race end within the bound.
TEST_P(HttpClientLoopTest, CancellationAbandonsTheExchange) {
  using namespace asio::experimental::awaitable_operators;
  MockHttpServer server;
  server.setReply({.hold = true});
  auto client = newHttpClient(10min, GetParam());
  asio::io_context loop;
  std::optional<std::size_t> winner;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<std::size_t> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
        HttpRequest request{.url = server.baseURL() + "/held"};
        auto raced =
            co_await (client->fetch(std::move(request)) || timer.async_wait(asio::use_awaitable));
        co_return raced.index();
      },
      [&](std::exception_ptr, std::size_t index) { winner = index; });
  loop.run_for(10s);
  EXPECT_EQ(winner, 1u);
  EXPECT_TRUE(server.waitForClientClose(5s));
}

TEST_P(HttpClientLoopTest, CancelledExchangeFailsAndTheLoopGoesOn) {
  MockHttpServer server;
  server.setHandler([](const RecordedRequest& received) {
    return received.path() == "/held" ? MockReply{.hold = true} : MockReply{.body = "fine"};
  });
  auto client = newHttpClient(10min, GetParam());
  asio::io_context loop;
  asio::cancellation_signal cancel;
  std::optional<Result<HttpResponse>> canceled;
  std::optional<Result<HttpResponse>> after;
  asio::co_spawn(loop, client->fetch({.url = server.baseURL() + "/held"}),
                 asio::bind_cancellation_slot(
                     cancel.slot(), [&](std::exception_ptr, Result<HttpResponse> result) {
                       canceled = std::move(result);
                       asio::co_spawn(loop, client->fetch({.url = server.baseURL() + "/next"}),
                                      [&](std::exception_ptr, Result<HttpResponse> next) {
                                        after = std::move(next);
                                      });
                     }));
  ASSERT_TRUE(runUntilRequests(loop, server, 1));
  cancel.emit(asio::cancellation_type::terminal);
  loop.run_for(10s);

  ASSERT_TRUE(canceled);
  ASSERT_FALSE(*canceled);
  EXPECT_EQ(canceled->error().message(), "request canceled");
  EXPECT_TRUE(server.waitForClientClose(5s));
  ASSERT_TRUE(after && *after) << (after ? after->error().message() : "not run");
  EXPECT_EQ((*after)->body, "fine");
}

// The answer to a path: the path over and over, longer than a receive buffer of a crowded loop,
// so that each answer arrives in several reads.
std::string answerTo(const std::string& path) {
  std::string answer;
  while (answer.size() < 10000) answer += path;
  return answer;
}

// A finished exchange resumes its coroutine straight from the loop's handling of curl: the
// coroutine cancels the rival it raced and starts its next exchange before curl is called
// again, and both take effect.
TEST_P(HttpClientLoopTest, AFinishedExchangeCancelsItsRivalAndGoesOn) {
  using namespace asio::experimental::awaitable_operators;
  MockHttpServer server;
  server.setHandler([](const RecordedRequest& received) {
    return received.path() == "/held" ? MockReply{.hold = true}
                                      : MockReply{.body = answerTo(received.path())};
  });
  auto client = newHttpClient(10min, GetParam());
  const std::string base = server.baseURL();
  auto raceThenFetch = [&]() -> asio::awaitable<std::string> {
    HttpRequest held{.url = base + "/held"};
    HttpRequest quick{.url = base + "/quick"};
    HttpRequest after{.url = base + "/next"};
    auto raced = co_await (client->fetch(std::move(held)) || client->fetch(std::move(quick)));
    auto next = co_await client->fetch(std::move(after));
    const auto* won = std::get_if<1>(&raced);
    if (won == nullptr || !*won || !next) co_return "failed";
    co_return (*won)->body + "|" + next->body;
  };
  EXPECT_EQ(testing::runCoroutine(raceThenFetch()), answerTo("/quick") + "|" + answerTo("/next"));
  EXPECT_TRUE(server.waitForClientClose(5s));
}

// Many exchanges wait on one loop at once; each gets its own whole answer.
asio::awaitable<int> fetchConcurrently(const HttpClient& client, const std::string& base, int n) {
  auto executor = co_await asio::this_coro::executor;
  int matched = 0;
  int pending = n;
  asio::steady_timer allDone(executor, asio::steady_timer::time_point::max());
  for (int i = 0; i < n; ++i) {
    const std::string path = "/item/" + std::to_string(i);
    asio::co_spawn(executor, client.fetch({.url = base + path}),
                   [&, path](std::exception_ptr, Result<HttpResponse> response) {
                     if (response && response->body == answerTo(path)) ++matched;
                     if (--pending == 0) allDone.cancel();
                   });
  }
  co_await allDone.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return matched;
}

MockReply echoPath(const RecordedRequest& received) { return {.body = answerTo(received.path())}; }

// At this many, some transfers finish while the loop still waits on their sockets, and those
// started last read through the smaller buffers of a crowded loop; the loop must still run
// out of work once they are all done.
TEST_P(HttpClientLoopTest, RunsAThousandExchangesOnOneLoop) {
  MockHttpServer server;
  server.setHandler(echoPath);
  auto client = newHttpClient(30s, GetParam());
  EXPECT_EQ(testing::runCoroutine(fetchConcurrently(*client, server.baseURL(), 1000)), 1000);
  EXPECT_EQ(server.requests().size(), 1000u);
}

// A loop limited to two connections queues the other exchanges instead of failing them: eight
// answers that each take 100 ms arrive, two at a time.
TEST_P(HttpClientLoopTest, ExchangesBeyondTheConnectionLimitWaitTheirTurn) {
  MockHttpServer server;
  server.setHandler([](const RecordedRequest& received) {
    return MockReply{.body = answerTo(received.path()), .delay = 100ms};
  });
  auto client = newHttpClient(30s, GetParam());
  asio::io_context loop;
  asio::add_service(loop, new CurlMulti(loop, 2));
  asio::add_service(loop, new PlainPool(loop, 2));
  const std::string base = server.baseURL();
  std::optional<int> matched;
  const auto begin = std::chrono::steady_clock::now();
  asio::co_spawn(loop, fetchConcurrently(*client, base, 8),
                 [&](std::exception_ptr, int n) { matched = n; });
  loop.run();
  EXPECT_EQ(matched, 8);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 400ms);
}

TEST_P(HttpClientLoopTest, ServesTwoLoopsOnTwoThreadsAtOnce) {
  MockHttpServer server;
  server.setHandler(echoPath);
  auto client = newHttpClient(30s, GetParam());
  int matched[2] = {};
  {
    std::jthread first([&] {
      matched[0] = testing::runCoroutine(fetchConcurrently(*client, server.baseURL(), 200));
    });
    std::jthread second([&] {
      matched[1] = testing::runCoroutine(fetchConcurrently(*client, server.baseURL(), 200));
    });
  }
  EXPECT_EQ(matched[0], 200);
  EXPECT_EQ(matched[1], 200);
}

// A loop torn down under a waiting exchange drops it cleanly and closes its connection.
TEST_P(HttpClientLoopTest, LoopDestroyedWhileAnExchangeWaits) {
  MockHttpServer server;
  server.setReply({.hold = true});
  auto client = newHttpClient(30s, GetParam());
  bool finished = false;
  {
    asio::io_context loop;
    asio::co_spawn(loop, client->fetch({.url = server.baseURL() + "/held"}),
                   [&](std::exception_ptr, Result<HttpResponse>) { finished = true; });
    ASSERT_TRUE(runUntilRequests(loop, server, 1));
  }
  EXPECT_FALSE(finished);
  EXPECT_TRUE(server.waitForClientClose(5s));
}

}  // namespace
}  // namespace sondrel::net
