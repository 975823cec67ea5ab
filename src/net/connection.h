// One client connection: read a request, hand it to the handler, write the reply, and again
// while the connection is kept alive. Its buffer is reused from request to request.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/intrusive/list_hook.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "net/http_server.h"

namespace sondrel::net {

class EventLoop;

class Connection : public boost::intrusive::list_base_hook<> {
 public:
  using Clock = std::chrono::steady_clock;

  Connection(EventLoop& loop, boost::asio::ip::tcp::socket socket);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // To be spawned with cancellationSlot() bound to its completion handler, which owns the
  // connection: the watch on the client cancels the coroutine through it.
  boost::asio::awaitable<void> run();
  boost::asio::cancellation_slot cancellationSlot() { return peerGone_.slot(); }

  // Called by the loop's ticker: closes the socket once the deadline has passed, which ends
  // whatever operation is waiting on it.
  void closeIfExpired(Clock::time_point now);
  void close();
  // Kept alive between requests, with nothing of the next one read: closing it loses nothing.
  bool idle() const { return idle_; }

 private:
  enum class Read { request, close, reject };

  boost::asio::awaitable<Read> readRequest();
  boost::asio::awaitable<bool> waitForNextRequest();
  struct PeerWatch;

  boost::asio::awaitable<std::optional<ServerReply>> handle(const ServerRequest& request);
  void watchPeer(std::shared_ptr<PeerWatch> watch, boost::asio::ip::tcp::socket::wait_type wait);
  boost::asio::awaitable<bool> write(ServerReply& reply, bool headOnly);
  boost::asio::awaitable<void> reject();
  boost::asio::awaitable<void> lingeringClose();

  void expireAfter(std::chrono::milliseconds timeout);
  void expireWithin(std::chrono::milliseconds timeout, Clock::time_point answerBy);
  void neverExpire() {
    deadline_ = Clock::time_point::max();
    answerOnExpiry_ = false;
  }

  EventLoop& loop_;
  std::string client_;  // the peer's address, for the server's observer
  boost::asio::cancellation_signal peerGone_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::string head_;  // the reply head being written
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  boost::beast::http::status rejection_ = boost::beast::http::status::bad_request;
  Clock::time_point deadline_;
  bool answerOnExpiry_ = false;  // the deadline ends a body read with 408, not a close
  bool bodyExpired_ = false;
  bool first_ = true;
  bool idle_ = false;
};

}  // namespace sondrel::net
