#include "net/plain_pool.h"

#include <boost/asio/append.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/loop_service.h"
#include "net/outgoing_count.h"

namespace sondrel::net {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Idle connections kept per loop, sized for thousands of searches waiting at once, and how
// long one is kept: most servers close theirs sooner, and a stale one costs a retry.
constexpr std::size_t kMaxIdleConnections = 4096;
constexpr Clock::duration kMaxIdleAge = std::chrono::seconds(118);

asio::execution_context::id PlainPool::id;

PlainLease& PlainLease::operator=(PlainLease&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = other.pool_;
    connection_ = std::move(other.connection_);
    keep_ = other.keep_;
  }
  return *this;
}

void PlainLease::keep() { keep_ = true; }

void PlainLease::release() {
  if (!connection_) return;
  if (keep_) {
    pool_->keep(std::move(connection_));
  } else {
    pool_->close(std::move(connection_));
  }
  keep_ = false;
}

PlainPool::PlainPool(asio::io_context& loop, long maxConnections)
    : service(loop), executor_(loop.get_executor()), maxConnections_(maxConnections), timer_(loop) {
  // The loop destroys services newest first; bring in the one behind our sockets now so that
  // it outlives the connections closed in our destructor.
  asio::ip::tcp::socket{loop};
}

PlainPool::~PlainPool() {
  while (!idleByAge_.empty()) closeIdle(idleByAge_.front());
}

PlainPool* PlainPool::forExecutor(const asio::any_io_executor& executor) {
  return loopService<PlainPool>(executor);
}

void PlainPool::shutdown() {
  shutDown_ = true;
  // The loop is going away with coroutines still waiting: drop their handlers (their frames
  // own the waits and the deadlines).
  while (!waiting_.empty()) {
    PlainRoomWait& wait = waiting_.front();
    waiting_.pop_front();
    wait.waiting = false;
    wait.slot.clear();
    auto handler = std::move(wait.handler);
  }
  deadlines_.clear();
  timer_.cancel();
  while (!idleByAge_.empty()) closeIdle(idleByAge_.front());
}

PlainLease PlainPool::takeIdle(const std::string& origin) {
  const auto found = idleByOrigin_.find(origin);
  if (found == idleByOrigin_.end()) return {};
  OriginList& idle = found->second;
  if (idle.empty()) return {};
  if (Clock::now() - idle.back().idleSince > kMaxIdleAge) {
    while (!idle.empty()) closeIdle(idle.front());  // the newest is stale, so are the rest
    return {};
  }
  PlainConnection& connection = idle.back();
  idle.pop_back();
  idleByAge_.erase(idleByAge_.iterator_to(connection));
  --idleCount_;
  connection.reused = true;
  return PlainLease(*this, std::unique_ptr<PlainConnection>(&connection));
}

bool PlainPool::reserveRoom() {
  if (maxConnections_ <= 0 || open_ < maxConnections_) {
    ++open_;
    return true;
  }
  if (idleByAge_.empty()) return false;
  closeIdle(idleByAge_.front());  // frees room that no one waits for: nobody does yet
  ++open_;
  return true;
}

PlainLease PlainPool::open(const std::string& origin) {
  noteOutgoingOpened();
  return PlainLease(*this, std::make_unique<PlainConnection>(executor_, origin));
}

asio::awaitable<bool> PlainPool::waitForRoom(PlainRoomWait& wait) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
      [this, &wait](auto handler) { startWait(wait, std::move(handler)); }, asio::use_awaitable);
}

void PlainPool::startWait(PlainRoomWait& wait, asio::any_completion_handler<void(bool)> handler) {
  wait.handler.swap(handler);  // Boost 1.81's move assignment recurses without end
  wait.slot = asio::get_associated_cancellation_slot(wait.handler);
  wait.waiting = true;
  waiting_.push_back(wait);
  if (wait.slot.is_connected()) {
    wait.slot.assign([this, &wait](asio::cancellation_type) { endWait(wait); });
  }
}

void PlainPool::endWait(PlainRoomWait& wait) {
  if (!wait.waiting) return;
  waiting_.erase(waiting_.iterator_to(wait));
  finishWait(wait, false);
}

void PlainPool::finishWait(PlainRoomWait& wait, bool granted) {
  wait.waiting = false;
  // Called where the waiter's cancellation or another exchange is on the stack: resume from
  // the loop, the slot cleared first so that a later cancellation cannot reach this wait.
  asio::post(executor_, [handler = std::move(wait.handler), slot = wait.slot, granted]() mutable {
    slot.clear();
    asio::dispatch(asio::append(std::move(handler), granted));
  });
}

void PlainPool::keep(std::unique_ptr<PlainConnection> connection) {
  if (shutDown_ || !connection->socket.is_open()) {
    close(std::move(connection));
    return;
  }
  if (idleCount_ >= kMaxIdleConnections) closeIdle(idleByAge_.front());
  PlainConnection& kept = *connection.release();
  kept.idleSince = Clock::now();
  idleByOrigin_[kept.origin].push_back(kept);
  idleByAge_.push_back(kept);
  ++idleCount_;
  // Room was promised to whoever waits: an idle connection to some other origin is closed
  // to make it, one to theirs is taken by them from the idle list.
  if (!waiting_.empty()) {
    closeIdle(idleByAge_.front());
  }
}

void PlainPool::close(std::unique_ptr<PlainConnection> connection) {
  boost::system::error_code ignored;
  connection->socket.close(ignored);
  connection.reset();
  noteOutgoingClosed();
  freeRoom();
}

void PlainPool::closeIdle(PlainConnection& connection) {
  idleByOrigin_[connection.origin].erase(OriginList::s_iterator_to(connection));
  idleByAge_.erase(idleByAge_.iterator_to(connection));
  --idleCount_;
  close(std::unique_ptr<PlainConnection>(&connection));
}

void PlainPool::freeRoom() {
  --open_;
  if (shutDown_ || waiting_.empty()) return;
  PlainRoomWait& wait = waiting_.front();
  waiting_.pop_front();
  ++open_;  // reserved for the waiter
  finishWait(wait, true);
}

void PlainPool::watch(PlainDeadline& deadline) {
  if (shutDown_) return;
  deadlines_.insert(deadline);
  if (deadline.at() < timerAt_) armTimer();
}

void PlainPool::unwatch(PlainDeadline& deadline) {
  if (!deadline.hook.is_linked()) return;
  deadlines_.erase(deadlines_.iterator_to(deadline));
  // A pending wait keeps the loop running: none is left behind once no exchange needs it.
  // Otherwise the timer stays as it is and, firing early, is armed for the next deadline.
  if (deadlines_.empty()) {
    timer_.cancel();
    timerAt_ = Clock::time_point::max();
  }
}

void PlainPool::armTimer() {
  timerAt_ = deadlines_.begin()->at();
  timer_.expires_at(timerAt_);
  timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) onTimer();
  });
}

void PlainPool::onTimer() {
  timerAt_ = Clock::time_point::max();
  const Clock::time_point now = Clock::now();
  while (!deadlines_.empty() && deadlines_.begin()->at() <= now) {
    PlainDeadline& due = *deadlines_.begin();
    deadlines_.erase(deadlines_.begin());
    due.expire();
  }
  if (!deadlines_.empty()) armTimer();
}

}  // namespace sondrel::net
