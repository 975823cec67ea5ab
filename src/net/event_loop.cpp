#include "net/event_loop.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/detail/socket_option.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "net/curl_multi.h"
#include "net/plain_pool.h"
#include "text/strings.h"

namespace sondrel::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// Out of descriptors or memory: accepting again at once would fail again at once, so the loop
// pauses, a little longer each time, until an accept succeeds.
constexpr auto kFirstAcceptPause = 5ms;
constexpr auto kLongestAcceptPause = 1s;
// How many idle connections a loop at its cap closes for the clients in its backlog at once.
constexpr std::size_t kIdleClosedAtOnce = 32;
// How many connections waiting in the backlog a loop takes after each accept, before it turns
// to its other work again.
constexpr std::size_t kAcceptedAtOnce = 256;

bool outOfResources(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == std::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// Errors of the listening socket itself; every other accept error concerns one connection.
bool brokenAcceptor(const error_code& ec) {
  return ec == asio::error::bad_descriptor || ec == asio::error::not_socket ||
         ec == asio::error::invalid_argument || ec == asio::error::fault;
}

// Our messages are lower-case; the system's start with a capital.
std::string systemText(const error_code& ec) { return text::lowerInitial(ec.message()); }

Result<void> bindAcceptor(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, bool sharePort) {
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return fail("socket: " + systemText(ec));
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && sharePort) acceptor.set_option(ReusePort(true), ec);
  if (!ec && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (ec) return fail("setsockopt: " + systemText(ec));
  acceptor.bind(endpoint, ec);
  if (ec) return fail("bind: " + systemText(ec));
  return {};
}

}  // namespace

HTTPDate formatHTTPDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The process keeps the "C" locale, whose day and month names are the English ones the
  // header calls for. The buffer has room for the final NUL; years past 9999 do not fit.
  std::array<char, std::tuple_size_v<HTTPDate> + 1> text{};
  std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  HTTPDate date;
  std::copy_n(text.begin(), date.size(), date.begin());
  return date;
}

EventLoop::EventLoop(const ServerLimits& limits, const RequestHandler& handler,
                     ServerObserver* observer, FatalHandler onFatal, long connectionBudget)
    : limits_(limits),
      handler_(handler),
      observer_(observer),
      onFatal_(std::move(onFatal)),
      maxConnections_(connectionBudget > 0 ? std::min(limits.maxConnectionsPerLoop,
                                                      static_cast<std::size_t>(connectionBudget))
                                           : limits.maxConnectionsPerLoop) {
  // Owned by the context; each client of the loop keeps to the budget on its own.
  asio::add_service(context_, new CurlMulti(context_, connectionBudget));
  asio::add_service(context_, new PlainPool(context_, connectionBudget));
  // Deadlines are checked on every tick, so a tick is a fraction of the shortest time-out.
  const Clock::duration shortest = std::min(limits.headerTimeout, limits.idleTimeout);
  tick_ = std::clamp<Clock::duration>(shortest / 4, 1ms, 1s);
  refreshClock();
}

Result<void> EventLoop::listen(const tcp::endpoint& endpoint) {
  if (auto bound = bindAcceptor(acceptor_, endpoint, /*sharePort=*/true); !bound) {
    return fail(std::move(bound.error()));
  }
  error_code ec;
  acceptor_.listen(tcp::acceptor::max_listen_connections, ec);
  if (ec) return fail("listen: " + systemText(ec));
  port_ = acceptor_.local_endpoint(ec).port();
  // acceptPending's accepts return at once when the backlog is empty.
  acceptor_.non_blocking(true, ec);
  if (ec) return fail("fcntl: " + systemText(ec));
  return {};
}

Result<unsigned short> claimPort(const tcp::endpoint& endpoint) {
  asio::io_context context;  // the system executor would leave idle threads behind
  tcp::acceptor probe(context);
  if (auto bound = bindAcceptor(probe, endpoint, /*sharePort=*/false); !bound) {
    return fail(bound.error());
  }
  error_code ec;
  const unsigned short port = probe.local_endpoint(ec).port();
  if (ec) return fail("getsockname: " + systemText(ec));
  return port;
}

void EventLoop::run() {
  asio::co_spawn(context_, acceptLoop(), asio::detached);
  asio::co_spawn(context_, tickLoop(), asio::detached);
  context_.run();
}

void EventLoop::stop() {
  asio::post(context_, [this] {
    closeAll();
    // One more turn lets the closed connections finish; what is still pending after that is
    // destroyed with the context.
    asio::post(context_, [this] { context_.stop(); });
  });
}

void EventLoop::drain(std::function<void()> drained) {
  asio::post(context_, [this, drained = std::move(drained)]() mutable {
    if (stopping_ || draining_) return;
    draining_ = true;
    closeListener();
    for (Connection& connection : connections_) {
      if (connection.idle()) connection.close();
    }
    if (connections_.empty()) return drained();
    drained_ = std::move(drained);
  });
}

void EventLoop::remove(Connection& connection) {
  connections_.erase(connections_.iterator_to(connection));
  if (stopping_) return;
  release();
  if (drained_ && connections_.empty()) std::exchange(drained_, nullptr)();
}

bool EventLoop::reserve() {
  if (!accepting_.load(std::memory_order_acquire)) return false;
  std::size_t held = clients_.load(std::memory_order_relaxed);
  while (held < maxConnections_) {
    if (clients_.compare_exchange_weak(held, held + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void EventLoop::giveBack() {
  asio::post(context_, [this] { release(); });
}

void EventLoop::release() {
  if (clients_.fetch_sub(1, std::memory_order_acq_rel) != maxConnections_) return;
  // Room again: a client waiting in this loop's backlog takes it, or one in a sibling's.
  room_.cancel();
  for (EventLoop* sibling : siblings_) {
    asio::post(sibling->context_, [sibling] {
      if (sibling->backlogWaits_) sibling->room_.cancel();
    });
  }
}

EventLoop* EventLoop::reserveHost() {
  if (reserve()) return this;
  for (EventLoop* sibling : siblings_) {
    if (sibling->reserve()) return sibling;
  }
  return nullptr;
}

void EventLoop::host(tcp::socket socket) {
  if (stopping_ || draining_) {
    error_code ignored;
    socket.close(ignored);
    release();
    return;
  }
  startConnection(std::move(socket));
}

// The clients still in the backlog are refused: no loop accepts them any more.
void EventLoop::closeListener() {
  accepting_.store(false, std::memory_order_release);
  error_code ignored;
  acceptor_.close(ignored);
  acceptPause_.cancel();
  room_.cancel();
}

void EventLoop::closeAll() {
  stopping_ = true;
  closeListener();
  ticker_.cancel();
  for (Connection& connection : connections_) connection.close();
}

void EventLoop::refreshClock() {
  now_ = Clock::now();
  const std::time_t second = std::time(nullptr);
  if (second != dateSecond_) {
    dateSecond_ = second;
    date_ = formatHTTPDate(second);
  }
}

asio::awaitable<void> EventLoop::tickLoop() {
  while (!stopping_) {
    ticker_.expires_after(tick_);
    co_await ticker_.async_wait(kNoThrow);
    if (stopping_) co_return;
    refreshClock();
    for (Connection& connection : connections_) connection.closeIfExpired(now_);
  }
}

// At the cap, with no sibling that has room either, the loop accepts nothing: the next clients
// wait in the listen backlog, which costs no descriptor, until a client of its own or of a
// sibling leaves. Once a client waits there, connections kept alive without a request in
// progress make room for it, oldest first, as they would be closed at their idle time-out anyway.
asio::awaitable<void> EventLoop::waitForRoom() {
  closeIdleConnections();
  // Until a connection leaves, or one turns idle and can be closed in its turn.
  backlogWaits_ = true;
  room_.expires_at(asio::steady_timer::time_point::max());
  co_await room_.async_wait(kNoThrow);
  backlogWaits_ = false;
}

void EventLoop::noteIdle() {
  if (backlogWaits_) room_.cancel();
}

void EventLoop::closeIdleConnections() {
  std::size_t closed = 0;
  for (Connection& connection : connections_) {
    if (closed == kIdleClosedAtOnce) return;
    if (connection.idle()) {
      connection.close();
      ++closed;
    }
  }
}

// Room is taken only for a client already waiting in the backlog: room held for one still to
// come would be room a sibling could not hand a client to.
asio::awaitable<void> EventLoop::acceptLoop() {
  Clock::duration pause = kFirstAcceptPause;
  while (!stopping_ && !draining_) {
    co_await acceptor_.async_wait(tcp::acceptor::wait_read, kNoThrow);
    if (stopping_ || draining_) co_return;
    EventLoop* found = reserveHost();
    if (found == nullptr) {
      co_await waitForRoom();
      continue;
    }
    error_code ec;
    tcp::socket socket =
        acceptor_.accept(asio::any_io_executor(found->context_.get_executor()), ec);
    if (ec) {
      found->giveBack();
      if (brokenAcceptor(ec)) {
        onFatal_(Error("accept tcp :" + std::to_string(port_) + ": " + systemText(ec)));
        co_return;
      }
      if (outOfResources(ec)) {
        acceptPause_.expires_after(pause);
        co_await acceptPause_.async_wait(kNoThrow);
        pause = std::min<Clock::duration>(pause * 2, kLongestAcceptPause);
      }
      continue;  // a client that left before it was taken, or the pause is over
    }
    pause = kFirstAcceptPause;
    hand(*found, std::move(socket));
    acceptPending();
  }
}

// An accept completes through the loop's queue, behind every handler already waiting there: with
// thousands of searches under way, one accept per turn leaves a crowd of clients in the backlog,
// their requests unread, for a second and more. What is already queued is taken at once instead.
void EventLoop::acceptPending() {
  for (std::size_t taken = 0; taken < kAcceptedAtOnce; ++taken) {
    EventLoop* found = reserveHost();
    if (found == nullptr) return;
    error_code ec;
    tcp::socket socket =
        acceptor_.accept(asio::any_io_executor(found->context_.get_executor()), ec);
    if (ec) {
      found->giveBack();
      return;  // would block, or an error the next asynchronous accept reports
    }
    hand(*found, std::move(socket));
  }
}

// A client accepted for `found` starts there, on its own loop.
void EventLoop::hand(EventLoop& found, tcp::socket socket) {
  if (&found == this) {
    startConnection(std::move(socket));
    return;
  }
  asio::post(found.context_,
             [&found, socket = std::move(socket)]() mutable { found.host(std::move(socket)); });
}

void EventLoop::startConnection(tcp::socket socket) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  // The completion handler owns the connection, so it outlives its coroutine.
  auto connection = std::make_unique<Connection>(*this, std::move(socket));
  Connection& started = *connection;
  asio::co_spawn(
      context_, started.run(),
      asio::bind_cancellation_slot(started.cancellationSlot(),
                                   [owner = std::move(connection)](std::exception_ptr) {}));
}

}  // namespace sondrel::net
