// A fast stand-in for the upstream search service under load: every request gets the same
// realistic reply of 30 results (40-80 KB of JSON), built once at start. One event loop per
// thread, each with its own acceptor on the shared port. With a delay every reply waits that
// long after its request was read, so that many requests are in flight at once.
//
//   bench_mock_upstream [--port N] [--threads N] [--delay-ms N]
//
// Prints the port it listens on, then serves until killed.
#include <boost/asio.hpp>
#include <boost/asio/detail/socket_option.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

std::string replyBody() {
  static constexpr std::string_view kWords =
      "search results metasearch engine ranking relevance query document index crawler "
      "snippet title content language region safe page time range category science news ";
  std::string body = R"({"query":"load test","number_of_results":123000,"results":[)";
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    // Appends the 161-byte kWords whole until 1500 bytes are reached: nine copies give 1449, so a
    // tenth makes it 1610, about 48 KB over the 30 results.
    std::string content;
    while (content.size() < 1500) content.append(kWords);
    if (i > 0) body += ",";
    body += R"({"url":"https://www.example)" + n + R"(.org/articles/)" + n +
            R"(/a-long-path-to-the-page?ref=search&id=)" + n + R"(","title":"Result number )" + n +
            R"( about the load test query","content":")" + content +
            R"(","engine":"webone","engines":["webone","webtwo","webthree"],)" +
            R"("parsed_url":["https","www.example)" + n + R"(.org","/articles/)" + n +
            R"(","","ref=search",""],"template":"default.html","positions":[)" + n +
            R"(],"score":)" + std::to_string(30 - i) + R"(.25,"category":"general",)" +
            R"("publishedDate":"2024-05-01T12:00:00","thumbnail":null,"priority":""})";
  }
  body += R"(],"answers":[],"corrections":[],"infoboxes":[],"suggestions":["load test tools",)"
          R"("load test server"],"unresponsive_engines":[]})";
  return body;
}

// The coroutine owns its socket, so each co_return closes the connection. `body` is only a
// reference, here and in the reply's span, and must outlive the coroutine.
asio::awaitable<void> serve(tcp::socket socket, const std::string& body,
                            std::chrono::milliseconds delay) {
  // Kept across requests: a read may take in the start of the next request, and those bytes must
  // be there for the next round.
  beast::flat_buffer buffer;
  asio::steady_timer timer(socket.get_executor());
  // Every connection sends the one body built at start instead of a copy of its own.
  http::response<http::span_body<const char>> reply{http::status::ok, 11};
  reply.set(http::field::content_type, "application/json");
  reply.body() = {body.data(), body.size()};
  // Sets Content-Length from the span, so the body has to be assigned first; after that only the
  // keep-alive setting changes between replies.
  reply.prepare_payload();
  for (;;) {
    http::request<http::string_body> request;
    auto [readError, n] =
        co_await http::async_read(socket, buffer, request, asio::as_tuple(asio::use_awaitable));
    // A client that closes between requests also ends up here.
    if (readError) co_return;
    // Only this connection waits, the thread goes on with others. Its requests are delayed one by
    // one, so a delay of 100 ms allows it at most 10 replies a second.
    if (delay.count() > 0) {
      timer.expires_after(delay);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    reply.keep_alive(request.keep_alive());
    auto [writeError, m] =
        co_await http::async_write(socket, reply, asio::as_tuple(asio::use_awaitable));
    if (writeError || !request.keep_alive()) co_return;
  }
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, const std::string& body,
                                 std::chrono::milliseconds delay) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) continue;
    socket.set_option(tcp::no_delay(true));
    // The connection stays on the loop that accepted it, and each loop runs on one thread, so
    // `serve` needs no locking.
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), body, delay), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned short port = 0;
  std::chrono::milliseconds delay{0};
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  // Takes flag and value in pairs; a last flag without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0)
      port = static_cast<unsigned short>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--threads") == 0)
      threads = static_cast<unsigned>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--delay-ms") == 0)
      delay = std::chrono::milliseconds(std::atoi(argv[i + 1]));
  }
  const std::string body = replyBody();

  // Held by pointer since the coroutines keep references that must survive the growth of the
  // vectors. The acceptors come second so that they are destroyed before their loops.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  for (unsigned i = 0; i < threads; ++i) {
    auto& loop = loops.emplace_back(std::make_unique<asio::io_context>(1));
    auto& acceptor = acceptors.emplace_back(std::make_unique<tcp::acceptor>(*loop));
    acceptor->open(tcp::v4());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    // Must be set on each acceptor before bind(), or the second bind to the port fails.
    acceptor->set_option(ReusePort(true));
    acceptor->bind({asio::ip::address_v4::loopback(), port});
    acceptor->listen(tcp::acceptor::max_listen_connections);
    // With port 0 the system picks a free port at the first bind; storing it makes the other
    // acceptors bind the same one.
    port = acceptor->local_endpoint().port();
    asio::co_spawn(*loop, acceptLoop(*acceptor, body, delay), asio::detached);
  }
  // Printed once all acceptors listen, so whoever reads the port can connect at once. The flush is
  // needed because stdout into a pipe is buffered and the program goes on serving.
  std::printf("%u\n", port);
  std::fprintf(stderr, "mock upstream: %u threads, %zu-byte reply\n", threads, body.size());
  std::fflush(stdout);

  std::vector<std::thread> running;
  for (auto& loop : loops) running.emplace_back([&loop] { loop->run(); });
  for (auto& thread : running) thread.join();
}
