// The HTTP/1.1 server. N event loops, each with its own io_context on its own thread and its
// own accepting socket on the shared port (SO_REUSEPORT). A connection lives on the loop that
// accepted it from start to end, so the request path takes no locks.
//
// Behaviour clients rely on: keep-alive (HTTP/1.0 only on request), pipelined requests answered
// in order, "Expect: 100-continue", HEAD answered without a body, chunked request bodies, and
// Date and Content-Length on every reply. When the client goes away while its request is being
// handled, the handler coroutine is cancelled (terminal cancellation).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sondrel::net {

using ServerRequest = boost::beast::http::request<boost::beast::http::string_body>;
// A reply, and what its handler keeps alive until the socket has taken as much of the reply as
// it takes at once: a search frees its results after its answer is on its way, not before.
class ServerReply : public boost::beast::http::response<boost::beast::http::string_body> {
 public:
  using message::message;
  std::shared_ptr<const void> keptUntilSent;
};

// Runs on the connection's loop; must be safe to call from every loop at once. The server adds
// Date, Content-Length and Connection, and a plain-text Content-Type when the reply has a body
// but names none.
using RequestHandler = std::function<boost::asio::awaitable<ServerReply>(const ServerRequest&)>;

// Limits against misbehaving clients. Each answer closes the connection.
struct ServerLimits {
  // Request line and header fields together; beyond: 431.
  std::size_t maxHeaderBytes = 16 * 1024;
  // Beyond: 431.
  std::size_t maxHeaderFields = 100;
  // Above the 10 MiB that form parsing accepts, so that an oversized form still gets the
  // parser's own 400; beyond: 413 (from Content-Length before the body is read).
  std::uint64_t maxBodyBytes = 12 * 1024 * 1024;
  // From accept, or from the first byte of a later request, to the end of its header block
  // (against clients that trickle headers); then the connection is closed.
  std::chrono::milliseconds headerTimeout{std::chrono::seconds(10)};
  // Keep-alive wait for the next request; also the longest pause while a body is read or a
  // reply is written.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
  // From the end of the header block to the end of the body (against clients that trickle a
  // body); then 408 and the connection is closed.
  std::chrono::milliseconds bodyTimeout{std::chrono::seconds(60)};
  // Open client connections per loop, lowered to the loop's share of the open-file limit. At
  // the cap a loop stops accepting until a client leaves; the others wait in the backlog.
  std::size_t maxConnectionsPerLoop = 10000;
};

// One request and its reply, as the observer sees it once the reply is written.
struct Exchange {
  const ServerRequest& request;
  const ServerReply* reply;          // null: the client went away, or the handler failed
  std::string_view client;           // "address:port" of the peer
  std::chrono::nanoseconds elapsed;  // from the end of the request to the end of the reply
  std::size_t bytes;                 // of the reply on the wire, head included
};

// Told of every request the handler gets, on the connection's loop, so it must be cheap and
// safe to call from every loop at once: a log line or lock-free counters.
class ServerObserver {
 public:
  virtual ~ServerObserver() = default;
  // The request is about to be handled.
  virtual void started(const ServerRequest& request) = 0;
  // Once for every started().
  virtual void finished(const Exchange& exchange) = 0;
};

struct ServerOptions {
  std::string address = {};  // an IPv4 or IPv6 address; empty: every interface
  std::int64_t port = 8080;  // 0: a free port; outside 0..65535: Listen fails
  int threads = 0;           // event loops; 0 or less: one per core
  ServerLimits limits;
  std::shared_ptr<ServerObserver> observer{};  // none: nothing is told
};

// "127.0.0.1:8080", "[::1]:8080", and ":8080" for every interface.
std::string hostPort(std::string_view address, std::int64_t port);

class HttpServer {
 public:
  // Opens the listening sockets on the address. Error texts name the address, as in
  // "listen tcp :8080: bind: address already in use".
  static Result<std::unique_ptr<HttpServer>> listen(const ServerOptions& options,
                                                    RequestHandler handler);
  // What listen refuses before it opens anything: a port outside 0..65535, an address that is
  // not an IP address.
  static Result<void> check(const ServerOptions& options);

  ~HttpServer();  // stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  unsigned short port() const;

  // Starts the loops on their threads and returns.
  void start();
  // Blocks until a loop fails (its error) or stop() is called (success).
  Result<void> wait();
  // start(), then wait().
  Result<void> serve();
  // Closes the listeners and every connection and joins the threads. Any thread but a loop's.
  void stop();
  // The graceful way: closes the listeners and the idle connections at once; the requests in
  // progress are answered with "Connection: close". `drained` runs, on a loop's thread, once the
  // last connection has gone; stop() then ends the rest. Any thread, after start().
  void drain(std::function<void()> drained);

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sondrel::net
