// One event loop of the server: an io_context run by one thread, its own acceptor on the shared
// port, the connections it accepted, and a ticker that keeps the cached Date text and the
// coarse clock fresh and closes connections whose deadline has passed.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "net/connection.h"
#include "net/http_server.h"

namespace sondrel::net {

// "Sun, 06 Nov 1994 08:49:37 GMT"
using HTTPDate = std::array<char, 29>;
HTTPDate formatHTTPDate(std::time_t t);

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using FatalHandler = std::function<void(Error)>;

  // Each loop's share of the open-file limit: as many client connections as outgoing ones,
  // since every waiting search holds one of each (0: no limit beyond the server's own).
  EventLoop(const ServerLimits& limits, const RequestHandler& handler, ServerObserver* observer,
            FatalHandler onFatal, long connectionBudget);
  // Connections still pending unlink themselves as the context goes, after the timers.
  ~EventLoop() { stopping_ = true; }
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Opens the acceptor with SO_REUSEPORT. Errors carry the system's text only.
  Result<void> listen(const boost::asio::ip::tcp::endpoint& endpoint);
  unsigned short port() const { return port_; }

  // On the loop's own thread; returns after stop().
  void run();
  // From any thread.
  void stop();
  // From any thread: stop accepting, close idle connections, and let the others finish their
  // request in progress and close. `drained` runs on the loop once no connection is left.
  void drain(std::function<void()> drained);

  // For the connections of this loop.
  const ServerLimits& limits() const { return limits_; }
  const RequestHandler& handler() const { return handler_; }
  ServerObserver* observer() const { return observer_; }  // null: none
  std::string_view date() const { return {date_.data(), date_.size()}; }
  Clock::time_point now() const { return now_; }
  void add(Connection& connection) { connections_.push_back(connection); }
  void remove(Connection& connection);
  // A connection now waits, idle, for its next request.
  void noteIdle();
  // After drain(): replies carry "Connection: close" and no connection waits for another request.
  bool draining() const { return draining_; }
  // The other loops of the server, set before any runs: a loop that holds its share of clients
  // hands the next ones to a loop with room, since the kernel spreads clients over the loops
  // only about evenly.
  void setSiblings(std::vector<EventLoop*> siblings) { siblings_ = std::move(siblings); }

 private:
  boost::asio::awaitable<void> acceptLoop();
  void acceptPending();
  void startConnection(boost::asio::ip::tcp::socket socket);
  boost::asio::awaitable<void> waitForRoom();
  // This loop or a sibling, with room for one more client reserved there; null when none has
  // any.
  EventLoop* reserveHost();
  // From any thread: counts one more client in when there is room for it.
  bool reserve();
  // From any thread: a reservation that no client took.
  void giveBack();
  // On this loop: a client gone, or a reservation given back.
  void release();
  // Starts a client accepted for `found` (this loop or a sibling) on that loop.
  void hand(EventLoop& found, boost::asio::ip::tcp::socket socket);
  // On this loop: starts a client a sibling accepted for it.
  void host(boost::asio::ip::tcp::socket socket);
  void closeIdleConnections();
  boost::asio::awaitable<void> tickLoop();
  void refreshClock();
  void closeAll();
  void closeListener();

  const ServerLimits& limits_;
  const RequestHandler& handler_;
  ServerObserver* const observer_;
  FatalHandler onFatal_;
  std::size_t maxConnections_;
  // Declared before the context: connections unlink themselves while it is destroyed.
  boost::intrusive::list<Connection> connections_;
  unsigned short port_ = 0;
  HTTPDate date_{};
  std::time_t dateSecond_ = 0;
  Clock::time_point now_;
  Clock::duration tick_;
  bool stopping_ = false;
  bool backlogWaits_ = false;  // at the cap with a client in the backlog, no sibling with room
  // Clients held and reserved; read by the siblings that may hand clients to this loop.
  std::atomic<std::size_t> clients_{0};
  std::atomic<bool> accepting_{true};
  std::vector<EventLoop*> siblings_;
  bool draining_ = false;
  std::function<void()> drained_;  // until the last connection has gone

  boost::asio::io_context context_{1};
  boost::asio::ip::tcp::acceptor acceptor_{context_};
  boost::asio::steady_timer ticker_{context_};
  boost::asio::steady_timer acceptPause_{context_};
  // Waited on while the loop holds maxConnections_ clients; a client leaving cancels it.
  boost::asio::steady_timer room_{context_};
};

// Binds a plain socket (no SO_REUSEPORT) to `endpoint` and releases it, returning the port it
// got. SO_REUSEPORT lets any socket of the same user join a port, so without this check a
// second server started on a port in use would share it instead of failing.
Result<unsigned short> claimPort(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace sondrel::net
