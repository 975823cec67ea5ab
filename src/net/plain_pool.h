// The connections of sondreld's own HTTP/1.1 client on one event loop: idle ones kept per
// origin for reuse, the loop's connection budget with the exchanges waiting for room in it,
// and the exchanges' deadlines on one timer. Everything here runs on the loop's own thread.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>
#include <boost/intrusive/set.hpp>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace sondrel::net {

class PlainPool;

using IntrusiveHook = boost::intrusive::list_member_hook<>;

struct PlainConnection {
  PlainConnection(const boost::asio::any_io_executor& executor, std::string originName)
      : socket(executor), origin(std::move(originName)) {}

  boost::asio::ip::tcp::socket socket;
  std::string origin;
  bool reused = false;  // it served an exchange before this one
  std::chrono::steady_clock::time_point idleSince{};
  IntrusiveHook originHook{};  // among the idle ones of its origin
  IntrusiveHook ageHook{};     // among all idle ones, oldest first
};

// A connection an exchange holds; it goes back to the pool when the lease ends: kept for
// reuse after keep(), otherwise closed, its room handed to the next exchange waiting.
class PlainLease {
 public:
  PlainLease() = default;
  PlainLease(PlainPool& pool, std::unique_ptr<PlainConnection> connection)
      : pool_(&pool), connection_(std::move(connection)) {}
  PlainLease(PlainLease&& other) noexcept = default;
  PlainLease& operator=(PlainLease&& other) noexcept;
  PlainLease(const PlainLease&) = delete;
  PlainLease& operator=(const PlainLease&) = delete;
  ~PlainLease() { release(); }

  explicit operator bool() const { return connection_ != nullptr; }
  PlainConnection* operator->() const { return connection_.get(); }
  void keep();
  void release();

 private:
  PlainPool* pool_ = nullptr;
  std::unique_ptr<PlainConnection> connection_;
  bool keep_ = false;
};

// An exchange's deadline: `expire` is called on the loop once it passes, unless the deadline
// is withdrawn first.
class PlainDeadline {
 public:
  explicit PlainDeadline(std::chrono::steady_clock::time_point at) : at_(at) {}
  PlainDeadline(const PlainDeadline&) = delete;
  PlainDeadline& operator=(const PlainDeadline&) = delete;
  virtual void expire() = 0;
  std::chrono::steady_clock::time_point at() const { return at_; }

  boost::intrusive::set_member_hook<> hook{};

 protected:
  ~PlainDeadline() = default;

 private:
  std::chrono::steady_clock::time_point at_;
};

// An exchange waiting for room in the budget.
struct PlainRoomWait {
  boost::asio::any_completion_handler<void(bool)> handler{};
  boost::asio::cancellation_slot slot{};
  bool waiting = false;
  IntrusiveHook hook{};
};

class PlainPool : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;

  // At most `maxConnections` connections are open at once, in use or idle; 0: no limit.
  explicit PlainPool(boost::asio::io_context& loop, long maxConnections = 0);
  ~PlainPool() override;
  PlainPool(const PlainPool&) = delete;
  PlainPool& operator=(const PlainPool&) = delete;

  static PlainPool* forExecutor(const boost::asio::any_io_executor& executor);
  std::weak_ptr<int> alive() const { return alive_; }

  // The idle connection to `origin` used last, or an empty lease.
  PlainLease takeIdle(const std::string& origin);
  // Room for one more connection, making it by closing the oldest idle one when the budget is
  // spent. False when there is none; waitForRoom then waits for it.
  bool reserveRoom();
  // True once room has been reserved for the caller; false when the awaiting coroutine is
  // cancelled or `endWait` ends the wait first.
  boost::asio::awaitable<bool> waitForRoom(PlainRoomWait& wait);
  void endWait(PlainRoomWait& wait);
  // A new, unconnected socket in room reserved before.
  PlainLease open(const std::string& origin);

  // Where a loop's exchanges read what has arrived before they take it: one at a time, each
  // done with it before it next waits.
  std::span<char> scratch() { return scratch_; }

  void watch(PlainDeadline& deadline);
  void unwatch(PlainDeadline& deadline);

 private:
  friend class PlainLease;
  using OriginList = boost::intrusive::list<
      PlainConnection,
      boost::intrusive::member_hook<PlainConnection, IntrusiveHook, &PlainConnection::originHook>>;
  using AgeList = boost::intrusive::list<
      PlainConnection,
      boost::intrusive::member_hook<PlainConnection, IntrusiveHook, &PlainConnection::ageHook>>;
  using WaitList = boost::intrusive::list<
      PlainRoomWait,
      boost::intrusive::member_hook<PlainRoomWait, IntrusiveHook, &PlainRoomWait::hook>>;
  struct EarlierDeadline {
    bool operator()(const PlainDeadline& a, const PlainDeadline& b) const {
      return a.at() < b.at();
    }
  };
  using DeadlineSet = boost::intrusive::multiset<
      PlainDeadline, boost::intrusive::compare<EarlierDeadline>,
      boost::intrusive::member_hook<PlainDeadline, boost::intrusive::set_member_hook<>,
                                    &PlainDeadline::hook>>;

  void shutdown() override;
  void startWait(PlainRoomWait& wait, boost::asio::any_completion_handler<void(bool)> handler);
  void finishWait(PlainRoomWait& wait, bool granted);
  void keep(std::unique_ptr<PlainConnection> connection);
  void close(std::unique_ptr<PlainConnection> connection);
  void closeIdle(PlainConnection& connection);
  void freeRoom();
  void armTimer();
  void onTimer();

  boost::asio::any_io_executor executor_;
  long maxConnections_;
  long open_ = 0;  // connections open or about to be, in use or idle
  bool shutDown_ = false;
  std::unordered_map<std::string, OriginList> idleByOrigin_;
  AgeList idleByAge_;
  std::size_t idleCount_ = 0;
  WaitList waiting_;
  DeadlineSet deadlines_;
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::time_point timerAt_ = std::chrono::steady_clock::time_point::max();
  std::vector<char> scratch_ = std::vector<char>(64 * 1024);
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace sondrel::net
