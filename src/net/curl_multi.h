// Drives libcurl transfers on an Asio event loop: one curl multi handle per io_context, its
// sockets watched by the loop's reactor and its time-outs on one of the loop's timers.
// Everything here runs on the loop's own thread; nothing is locked.
#pragma once

#include <curl/curl.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>
#include <memory>
#include <unordered_map>
#include <vector>

namespace sondrel::net {

// One run of a configured easy handle. It lives in the awaiting coroutine's frame.
struct Transfer {
  CURL* easy = nullptr;
  bool canceled = false;  // the awaiting coroutine was cancelled; the result means nothing

  // Owned by CurlMulti while the transfer is running.
  bool running = false;
  boost::asio::any_completion_handler<void(CURLcode)> handler{};
  boost::asio::cancellation_slot slot{};
  boost::intrusive::list_member_hook<> runningHook{};
};

class CurlMulti : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;

  // At most `maxConnections` connections are open at once, in use or cached; transfers
  // beyond wait for one. 0: no limit.
  explicit CurlMulti(boost::asio::io_context& loop, long maxConnections = 0);
  ~CurlMulti() override;
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  // The multi of the loop behind `executor`, created on first use; null when the executor's
  // context is not an io_context.
  static CurlMulti* forExecutor(const boost::asio::any_io_executor& executor);
  std::weak_ptr<int> alive() const { return alive_; }

  // Easy handles are pooled per loop: connections, TLS sessions and the DNS cache outlive
  // single requests. A handle comes back reset; beyond a few dozen idle ones, a handle
  // released after a burst is freed with its buffers.
  CURL* acquireEasy();
  void releaseEasy(CURL* easy);

  // Runs `transfer.easy` to completion and returns curl's result. Cancelling the awaiting
  // coroutine removes the handle at once (closing its connection) and sets `canceled`.
  boost::asio::awaitable<CURLcode> perform(Transfer& transfer);

 private:
  struct Watch;
  // The transfers in the multi.
  using RunningList = boost::intrusive::list<
      Transfer, boost::intrusive::member_hook<Transfer, boost::intrusive::list_member_hook<>,
                                              &Transfer::runningHook>>;

  void shutdown() override;
  void start(Transfer& transfer, boost::asio::any_completion_handler<void(CURLcode)> handler);
  void abandon(Transfer& transfer);
  void complete(Transfer& transfer, CURLcode code);
  void resume(Transfer& transfer, CURLcode code);

  void watch(curl_socket_t fd, int what);
  void unwatch(curl_socket_t fd);
  void setInterest(const std::shared_ptr<Watch>& watch, int what);
  void arm(const std::shared_ptr<Watch>& watch);
  void onReady(const std::shared_ptr<Watch>& watch, std::size_t direction,
               const boost::system::error_code& error);
  void onTimer(long timeoutMs);
  void act(curl_socket_t fd, int events);
  void collectDone();

  static int socketCallback(CURL* easy, curl_socket_t fd, int what, void* self, void* socketp);
  static int timerCallback(CURLM* multi, long timeoutMs, void* self);
  static curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int closeSocket(void* self, curl_socket_t fd);

  boost::asio::any_io_executor executor_;
  boost::asio::steady_timer timer_;
  bool timeoutPosted_ = false;  // a zero time-out's call to curl waits on the loop
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> sockets_;
  std::vector<CURL*> idleEasy_;
  RunningList running_;
  CURLSH* share_ = nullptr;
  CURLM* multi_ = nullptr;
  // Expires with this service, so a thread's cached lookup never outlives its loop.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace sondrel::net
