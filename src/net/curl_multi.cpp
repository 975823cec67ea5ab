#include "net/curl_multi.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/loop_service.h"
#include "net/outgoing_count.h"

namespace sondrel::net {

namespace asio = boost::asio;

// Connections kept for reuse per loop; sized for thousands of searches waiting at once.
constexpr long kMaxCachedConnections = 4096;
// Idle easy handles kept per loop; those released beyond it after a burst are freed.
constexpr std::size_t kMaxIdleEasy = 64;
// A reply of a few dozen results fits one receive buffer: curl reads it in one call, and
// checks the socket for more once (it does after every full read), where its default of
// 16 KB takes four of each. Once this many transfers run on a loop at once, their buffers
// are a large share of what the loop holds (all of a buffer is touched once a reply streams
// in): transfers started beyond get curl's smallest, at the cost of more reads per reply.
constexpr long kReceiveBuffer = 64 * 1024;
constexpr std::size_t kCrowdedTransfers = 128;
constexpr long kCrowdedReceiveBuffer = 1024;

boost::asio::execution_context::id CurlMulti::id;

namespace {

struct Direction {
  int interest;  // as curl asks for it
  int ready;     // as curl is told of it
  asio::posix::descriptor_base::wait_type wait;
};

constexpr std::array<Direction, 2> kDirections = {{
    {CURL_POLL_IN, CURL_CSELECT_IN, asio::posix::descriptor_base::wait_read},
    {CURL_POLL_OUT, CURL_CSELECT_OUT, asio::posix::descriptor_base::wait_write},
}};

}  // namespace

// A descriptor curl asked us to watch. Sockets of connections are opened and closed through
// the callbacks below, so Asio watches the very descriptor curl uses; descriptors curl made
// itself (the resolver's wake-up pipe) are borrowed and handed back when curl drops them.
struct CurlMulti::Watch {
  Watch(const asio::any_io_executor& executor, bool ownsDescriptor)
      : descriptor(executor), owned(ownsDescriptor) {}
  ~Watch() {
    if (!owned && descriptor.is_open()) descriptor.release();
  }

  asio::posix::stream_descriptor descriptor;
  bool owned;
  int wanted = 0;                 // CURL_POLL_IN and/or CURL_POLL_OUT
  std::array<bool, 2> waiting{};  // a wait is pending, per entry of kDirections
  bool gone = false;              // closed or handed back; late wake-ups are ignored
};

CurlMulti::CurlMulti(asio::io_context& loop, long maxConnections)
    : service(loop), executor_(loop.get_executor()), timer_(loop) {
  [[maybe_unused]] static const CURLcode kInitialized = curl_global_init(CURL_GLOBAL_DEFAULT);
  // The loop destroys services newest first; bring in the one behind our descriptors now so
  // that it outlives the sockets curl closes in our destructor.
  asio::posix::stream_descriptor{loop};
  share_ = curl_share_init();
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::socketCallback);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::timerCallback);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  if (maxConnections > 0) curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, maxConnections);
  curl_multi_setopt(
      multi_, CURLMOPT_MAXCONNECTS,
      maxConnections > 0 ? std::min(maxConnections, kMaxCachedConnections) : kMaxCachedConnections);
}

CurlMulti::~CurlMulti() {
  curl_multi_cleanup(multi_);  // closes the cached connections through closeSocket
  for (CURL* easy : idleEasy_) curl_easy_cleanup(easy);
  curl_share_cleanup(share_);
}

CurlMulti* CurlMulti::forExecutor(const asio::any_io_executor& executor) {
  return loopService<CurlMulti>(executor);
}

CURL* CurlMulti::acquireEasy() {
  if (!idleEasy_.empty()) {
    CURL* easy = idleEasy_.back();
    idleEasy_.pop_back();
    return easy;
  }
  CURL* easy = curl_easy_init();
  if (easy != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, share_);  // kept across resets
  return easy;
}

void CurlMulti::releaseEasy(CURL* easy) {
  if (idleEasy_.size() >= kMaxIdleEasy) {
    curl_easy_cleanup(easy);
    return;
  }
  curl_easy_reset(easy);
  idleEasy_.push_back(easy);
}

asio::awaitable<CURLcode> CurlMulti::perform(Transfer& transfer) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(CURLcode)>(
      [this, &transfer](auto handler) { start(transfer, std::move(handler)); },
      asio::use_awaitable);
}

void CurlMulti::start(Transfer& transfer, asio::any_completion_handler<void(CURLcode)> handler) {
  CURL* easy = transfer.easy;
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlMulti::openSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlMulti::closeSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE,
                   running_.size() >= kCrowdedTransfers ? kCrowdedReceiveBuffer : kReceiveBuffer);
  transfer.canceled = false;
  transfer.handler.swap(handler);  // Boost 1.81's move assignment recurses without end
  transfer.slot = asio::get_associated_cancellation_slot(transfer.handler);
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
    complete(transfer, CURLE_FAILED_INIT);
    return;
  }
  transfer.running = true;
  running_.push_front(transfer);
  if (transfer.slot.is_connected()) {
    transfer.slot.assign([this, &transfer](asio::cancellation_type type) {
      constexpr auto kAbandon =
          asio::cancellation_type::terminal | asio::cancellation_type::partial;
      if (transfer.running && (type & kAbandon) != asio::cancellation_type::none) {
        abandon(transfer);
      }
    });
  }
}

void CurlMulti::abandon(Transfer& transfer) {
  running_.erase(running_.iterator_to(transfer));
  // Removing an unfinished transfer closes its connection, so the peer sees it go.
  curl_multi_remove_handle(multi_, transfer.easy);
  transfer.canceled = true;
  complete(transfer, CURLE_ABORTED_BY_CALLBACK);
}

void CurlMulti::complete(Transfer& transfer, CURLcode code) {
  transfer.running = false;
  // Called where the coroutine's own start or cancellation is still on the stack: it resumes
  // from the loop. The slot is cleared before it resumes so a later cancellation cannot
  // reach this finished transfer.
  asio::post(executor_,
             [handler = std::move(transfer.handler), slot = transfer.slot, code]() mutable {
               slot.clear();
               asio::dispatch(asio::append(std::move(handler), code));
             });
}

// Between calls into curl, the waiting coroutine goes on at once: the reply it handles was read a
// moment ago and is still in the cache, and replies that arrive together wait in the kernel instead
// of piling up read on the loop.
void CurlMulti::resume(Transfer& transfer, CURLcode code) {
  transfer.running = false;
  transfer.slot.clear();
  auto handler = std::move(transfer.handler);
  asio::dispatch(asio::append(std::move(handler), code));
}

void CurlMulti::shutdown() {
  // The loop is going away with coroutines still waiting: drop them (their frames own the
  // transfers) instead of leaving curl pointing into freed memory.
  while (!running_.empty()) {
    Transfer& transfer = running_.front();
    running_.pop_front();
    transfer.running = false;
    curl_multi_remove_handle(multi_, transfer.easy);
    transfer.slot.clear();
    auto handler = std::move(transfer.handler);
  }
  timer_.cancel();
}

void CurlMulti::collectDone() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode code = message->data.result;
    char* owner = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
    curl_multi_remove_handle(multi_, easy);
    auto& transfer = *reinterpret_cast<Transfer*>(owner);
    running_.erase(running_.iterator_to(transfer));
    resume(transfer, code);
  }
}

void CurlMulti::act(curl_socket_t fd, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  collectDone();
}

int CurlMulti::socketCallback(CURL*, curl_socket_t fd, int what, void* self, void*) {
  auto& multi = *static_cast<CurlMulti*>(self);
  if (what == CURL_POLL_REMOVE) {
    multi.unwatch(fd);
  } else {
    multi.watch(fd, what);
  }
  return 0;
}

void CurlMulti::watch(curl_socket_t fd, int what) {
  auto& entry = sockets_[fd];
  if (!entry) {
    auto borrowed = std::make_shared<Watch>(executor_, false);
    boost::system::error_code error;
    borrowed->descriptor.assign(fd, error);
    if (error) {
      sockets_.erase(fd);
      return;
    }
    entry = std::move(borrowed);
  }
  setInterest(entry, what);
}

void CurlMulti::unwatch(curl_socket_t fd) {
  auto found = sockets_.find(fd);
  if (found == sockets_.end()) return;
  auto& watch = found->second;
  // An idle connection's socket stays registered until curl closes it; a borrowed
  // descriptor goes back now, before curl closes it and its number is reused.
  if (watch->owned) {
    setInterest(watch, 0);
    return;
  }
  watch->gone = true;
  watch->descriptor.release();
  sockets_.erase(found);
}

void CurlMulti::setInterest(const std::shared_ptr<Watch>& watch, int what) {
  watch->wanted = what;
  // A wait curl no longer wants would keep the loop alive on an idle connection. Cancelling
  // ends every wait of the descriptor; those still wanted are armed again as they end.
  for (std::size_t direction = 0; direction < kDirections.size(); ++direction) {
    if (watch->waiting[direction] && (what & kDirections[direction].interest) == 0) {
      boost::system::error_code ignored;
      watch->descriptor.cancel(ignored);
      break;
    }
  }
  arm(watch);
}

void CurlMulti::arm(const std::shared_ptr<Watch>& watch) {
  for (std::size_t direction = 0; direction < kDirections.size(); ++direction) {
    if ((watch->wanted & kDirections[direction].interest) == 0 || watch->waiting[direction]) {
      continue;
    }
    watch->waiting[direction] = true;
    watch->descriptor.async_wait(kDirections[direction].wait,
                                 [this, watch, direction](const boost::system::error_code& error) {
                                   watch->waiting[direction] = false;
                                   onReady(watch, direction, error);
                                 });
  }
}

void CurlMulti::onReady(const std::shared_ptr<Watch>& watch, std::size_t direction,
                        const boost::system::error_code& error) {
  if (watch->gone) return;
  if (error != asio::error::operation_aborted &&
      (watch->wanted & kDirections[direction].interest) != 0) {
    act(watch->descriptor.native_handle(), error ? CURL_CSELECT_ERR : kDirections[direction].ready);
  }
  if (!watch->gone) arm(watch);
}

int CurlMulti::timerCallback(CURLM*, long timeoutMs, void* self) {
  static_cast<CurlMulti*>(self)->onTimer(timeoutMs);
  return 0;
}

void CurlMulti::onTimer(long timeoutMs) {
  if (timeoutMs < 0) {
    timer_.cancel();
    return;
  }
  // Even a zero time-out waits for the loop: curl must not be re-entered from its callback.
  // It comes with every new transfer and needs no timer (arming the loop's timer for now and
  // then again for the next real time-out costs two system calls): one posted call serves all
  // that come before it runs.
  if (timeoutMs == 0) {
    timer_.cancel();
    if (!timeoutPosted_) {
      timeoutPosted_ = true;
      asio::post(executor_, [this] {
        timeoutPosted_ = false;
        act(CURL_SOCKET_TIMEOUT, 0);
      });
    }
    return;
  }
  timer_.expires_after(std::chrono::milliseconds(timeoutMs));
  timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) act(CURL_SOCKET_TIMEOUT, 0);
  });
}

curl_socket_t CurlMulti::openSocket(void* self, curlsocktype purpose, curl_sockaddr* address) {
  auto& multi = *static_cast<CurlMulti*>(self);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  multi.sockets_.erase(fd);
  auto watch = std::make_shared<Watch>(multi.executor_, true);
  boost::system::error_code error;
  watch->descriptor.assign(fd, error);
  if (error) {
    ::close(fd);
    return CURL_SOCKET_BAD;
  }
  multi.sockets_.emplace(fd, std::move(watch));
  noteOutgoingOpened();
  return fd;
}

int CurlMulti::closeSocket(void* self, curl_socket_t fd) {
  auto& multi = *static_cast<CurlMulti*>(self);
  auto found = multi.sockets_.find(fd);
  if (found == multi.sockets_.end()) return ::close(fd);
  auto watch = std::move(found->second);
  multi.sockets_.erase(found);
  noteOutgoingClosed();
  watch->gone = true;
  boost::system::error_code error;
  watch->descriptor.close(error);
  return error ? 1 : 0;
}

}  // namespace sondrel::net
