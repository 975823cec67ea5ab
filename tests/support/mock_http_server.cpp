/*
 * Accepts loopback connections and reads their requests on one thread that runs an io_context,
 * with a coroutine for each connection. A request is copied into a record, the current handler
 * picks the reply, and the reply decides whether the connection is held, delayed, dropped, broken
 * off or answered normally. Test threads and the server thread share the handler, the records and
 * the counters under one mutex. Changes to them go through update(), which also wakes the threads
 * blocked in the waitFor methods.
 */
#include "support/mock_http_server.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace sondrel::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// Copies everything, because the parser that owns the request is gone by the next round of
// serve(). Repeated header fields stay separate entries, in order.
RecordedRequest record(const http::request<http::string_body>& request) {
  RecordedRequest out;
  out.method = std::string(request.method_string());
  out.target = std::string(request.target());
  for (const auto& field : request) {
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  out.body = request.body();
  return out;
}

http::response<http::string_body> buildResponse(const MockReply& reply, unsigned version) {
  http::response<http::string_body> response;
  response.version(version);
  response.result(static_cast<unsigned>(reply.status));
  for (const auto& [name, value] : reply.headers) response.insert(name, value);
  // These statuses carry no Content-Length. For the others it is set after the test's own headers
  // and so replaces a Content-Length among them.
  const bool bodyless = reply.status / 100 == 1 || reply.status == 204 || reply.status == 304;
  if (!bodyless) response.content_length(reply.body.size());
  response.body() = reply.body;
  return response;
}

// Bytes a broken-off body's head announces beyond the ones sent.
constexpr std::size_t kMissingBodyBytes = 1000;

}  // namespace

// Without a "?" find returns npos, and substr then yields the whole target.
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

std::string RecordedRequest::query() const {
  const auto mark = target.find('?');
  // The check is needed because npos + 1 wraps to 0 and would return the whole target as the
  // query.
  return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (boost::beast::iequals(key, name)) return value;
  }
  return std::nullopt;
}

struct MockHttpServer::Impl {
  // Declared before the acceptor, which is built on it and has to be destroyed first.
  asio::io_context loop;
  tcp::acceptor acceptor{loop};
  // Set before the thread starts and not changed afterwards, so it is read without the mutex.
  unsigned short port = 0;
  std::thread thread;

  // Guards the handler, the requests and both counters.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::function<MockReply(const RecordedRequest&)> handler;
  std::vector<RecordedRequest> requests;
  std::size_t connections = 0;
  std::size_t clientCloses = 0;

  Impl() {
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(4096);
    port = acceptor.local_endpoint().port();
    // Spawned before the thread starts: run() returns at once when the loop has no work.
    asio::co_spawn(loop, acceptLoop(), asio::detached);
    thread = std::thread([this] { loop.run(); });
  }

  ~Impl() {
    // Stopping abandons suspended connections, held ones included, instead of waiting for them.
    // The join must follow before the members go away, since destroying a joinable thread ends the
    // process.
    loop.stop();
    thread.join();
  }

  // Runs `fn` under the mutex and notifies after releasing it, so a woken waiter can take the lock
  // straight away. The mutex is not recursive: `fn` must not call anything that locks it.
  template <class Fn>
  void update(Fn&& fn) {
    {
      std::lock_guard lock(mutex);
      fn();
    }
    changed.notify_all();
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (error) {
        // An aborted accept ends the loop; after another error the server goes on to the next
        // connection.
        if (error == asio::error::operation_aborted) co_return;
        continue;
      }
      update([&] { ++connections; });
      asio::co_spawn(loop, serve(std::move(socket)), asio::detached);
    }
  }

  MockReply replyFor(const RecordedRequest& request) {
    std::function<MockReply(const RecordedRequest&)> current;
    {
      std::lock_guard lock(mutex);
      // The handler is copied under the lock but called without it, so it may itself call
      // setReply() or requests() without a deadlock. While it runs, all connections wait, as they
      // share the thread.
      current = handler;
    }
    return current ? current(request) : MockReply{};
  }

  // Waits for the peer to close; anything it sends meanwhile is discarded.
  static asio::awaitable<void> untilPeerCloses(tcp::socket& socket) {
    std::array<char, 4096> discard;
    for (;;) {
      auto [error, n] = co_await socket.async_read_some(asio::buffer(discard),
                                                        asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
    }
  }

  // Sleeps for `delay`; returns false when the peer closed the connection meanwhile.
  static asio::awaitable<bool> delayUnlessPeerCloses(tcp::socket& socket,
                                                     std::chrono::milliseconds delay) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(socket.get_executor(), delay);
    // The first wait to finish cancels the other; index 0 means the timer ran out before the
    // socket became readable.
    auto woke =
        co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                  socket.async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable)));
    if (woke.index() == 0) co_return true;
    char byte;
    boost::system::error_code error;
    // Readable means either data or the end of the stream. Peeking tells them apart and leaves the
    // byte for the next read in serve(). The timer keeps its expiry, so with a 500 ms delay and
    // data after 200 ms, the second wait lasts the remaining 300 ms.
    const auto n = socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, error);
    if (error || n == 0) co_return false;
    // A pipelined request is waiting: finish the delay without watching any further.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return true;
  }

  // The head announces more than the body holds; the connection ends after the body.
  static asio::awaitable<void> breakOff(tcp::socket& socket, const MockReply& reply,
                                        unsigned version) {
    auto response = buildResponse(reply, version);
    // Overwrites the true length: for a body of 5 bytes the head announces 1005, and the client is
    // left waiting for 1000 more.
    response.content_length(reply.body.size() + kMissingBodyBytes);
    http::response_serializer<http::string_body> head(response);
    auto [headError, headBytes] =
        co_await http::async_write_header(socket, head, asio::as_tuple(asio::use_awaitable));
    if (headError) co_return;
    auto [bodyError, bodyBytes] = co_await asio::async_write(socket, asio::buffer(reply.body),
                                                             asio::as_tuple(asio::use_awaitable));
    if (bodyError) co_return;
    boost::system::error_code ignored;
    if (reply.bodyEnd == BodyEnd::reset) {
      // A reset throws away what is not sent yet, so it waits until the client has every
      // byte; lingering for no time then makes the close a reset.
      co_await untilAllAcknowledged(socket);
      socket.set_option(tcp::socket::linger(true, 0), ignored);
    }
    socket.close(ignored);
  }

  // Polls the socket's count of unacknowledged bytes every millisecond, for at most 1000 tries, so
  // a client that stops reading cannot block the reset for ever. A failing ioctl ends the wait as
  // well.
  static asio::awaitable<void> untilAllAcknowledged(tcp::socket& socket) {
    asio::steady_timer timer(socket.get_executor());
    for (int tries = 0; tries < 1000; ++tries) {
      int unacknowledged = 0;
      if (::ioctl(socket.native_handle(), SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0) {
        co_return;
      }
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

  // The coroutine owns the socket, so each co_return also closes the connection.
  asio::awaitable<void> serve(tcp::socket socket) {
    // Lives outside the loop because a read may take in the start of the next pipelined request.
    // The parser is made anew, as it can read only one message.
    boost::beast::flat_buffer buffer;
    bool answered = false;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // 1 MiB for the head and 64 MiB for the body, well above the library's defaults, so that
      // large test requests are not refused.
      parser.header_limit(1 << 20);
      parser.body_limit(64 << 20);
      auto [error, n] =
          co_await http::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
      if (error) {
        // A clean end or a reset after a request: the client let the connection go.
        if (answered) update([&] { ++clientCloses; });
        co_return;
      }
      const auto& request = parser.get();
      auto recorded = record(request);
      // The handler runs before the request is recorded. Once waitForRequests() has seen a
      // request, its reply is already chosen, and a setReply() made then affects only later ones.
      const MockReply reply = replyFor(recorded);
      update([&] { requests.push_back(std::move(recorded)); });
      answered = true;

      // Holding comes first and overrides the other reply settings. A delay is served before a
      // drop or a broken-off body, so those can be combined with it.
      if (reply.hold) {
        co_await untilPeerCloses(socket);
        update([&] { ++clientCloses; });
        co_return;
      }
      if (reply.delay.count() > 0 && !co_await delayUnlessPeerCloses(socket, reply.delay)) {
        update([&] { ++clientCloses; });
        co_return;
      }
      if (reply.dropConnection) co_return;
      if (reply.bodyEnd != BodyEnd::whole) {
        co_await breakOff(socket, reply, request.version());
        co_return;
      }

      auto response = buildResponse(reply, request.version());
      // Both sides must agree to keep the connection; a "Connection: close" among the reply's
      // headers therefore ends it after this answer.
      response.keep_alive(request.keep_alive() && response.keep_alive());
      auto [writeError, written] =
          co_await http::async_write(socket, response, asio::as_tuple(asio::use_awaitable));
      if (writeError || !response.keep_alive()) co_return;
    }
  }
};

MockHttpServer::MockHttpServer() : impl_(std::make_unique<Impl>()) {}

MockHttpServer::~MockHttpServer() = default;

std::string MockHttpServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port()); }

unsigned short MockHttpServer::port() const { return impl_->port; }

void MockHttpServer::setReply(MockReply reply) {
  setHandler([reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void MockHttpServer::setHandler(std::function<MockReply(const RecordedRequest&)> handler) {
  impl_->update([&] { impl_->handler = std::move(handler); });
}

// Returns a copy, so the caller can go through it while the server records more.
std::vector<RecordedRequest> MockHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t MockHttpServer::connectionCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

// Counts requests since the server started, so it returns at once if enough have already come.
bool MockHttpServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

// An earlier close also satisfies this, since the counter is not reset.
bool MockHttpServer::waitForClientClose(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->clientCloses > 0; });
}

}  // namespace sondrel::testing
