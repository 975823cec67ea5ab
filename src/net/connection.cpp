#include "net/connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <cerrno>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "net/eager_write.h"
#include "net/event_loop.h"
#include "net/reply_head.h"

namespace sondrel::net {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// What one read asks of a kept-alive connection when its next request begins.
constexpr std::size_t kFirstReadBytes = 1024;
// How long a closing connection keeps reading what the client still sends: closing with
// unread input resets the connection, and the reset can destroy the reply in flight.
constexpr std::chrono::milliseconds kLingerTimeout{std::chrono::seconds(5)};

bool expectsContinue(const ServerRequest& request) {
  auto expect = request.find(http::field::expect);
  return request.version() >= 11 && expect != request.end() &&
         boost::beast::iequals(expect->value(), "100-continue");
}

// A malformed or oversized request gets an answer; a client that left or timed out does not.
bool deservesAnswer(const error_code& ec) {
  static const auto& parseErrors = make_error_code(http::error::bad_method).category();
  return ec.category() == parseErrors && ec != http::error::end_of_stream &&
         ec != http::error::partial_message;
}

http::status rejectionFor(const error_code& ec) {
  if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
  if (ec == http::error::body_limit) return http::status::payload_too_large;
  return http::status::bad_request;
}

// The read buffer holds at most a header block and one read beyond it. Within a body it holds
// what the parser cannot consume yet, a chunk-size line with its extensions or the trailer
// section, so neither can grow past it: the read fails with buffer_overflow (400).
std::size_t maxBufferedBytes(const ServerLimits& limits) {
  return limits.maxHeaderBytes + kFirstReadBytes;
}

// A request's framing problems that end it before its body is read: an HTTP/1.1 request
// names exactly one Host, and a body is framed by chunked alone.
std::optional<http::status> framingProblem(const ServerRequest& request, bool chunked) {
  const auto hosts = request.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && request.version() >= 11)) return http::status::bad_request;
  auto [first, last] = request.equal_range(http::field::transfer_encoding);
  if (first == last) return std::nullopt;
  // With chunked last the length is known, but another coding before it would have to be
  // undone, which this server does not do. Without chunked last there is no length that
  // both ends agree on: reading on would take the body's bytes for a request of their own.
  if (!chunked) return http::status::bad_request;
  for (; first != last; ++first) {
    for (const auto& coding : http::token_list(first->value())) {
      if (!boost::beast::iequals(coding, "chunked")) return http::status::not_implemented;
    }
  }
  return std::nullopt;
}

// "192.0.2.1:5555" or "[2001:db8::1]:5555"; an IPv4 client of the dual-stack listener is shown
// as IPv4.
std::string peerText(const tcp::socket& socket) {
  error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return "-";
  asio::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  std::string text = address.to_string();
  if (address.is_v6()) text.insert(0, 1, '[').push_back(']');
  text.push_back(':');
  text.append(std::to_string(peer.port()));
  return text;
}

}  // namespace

Connection::Connection(EventLoop& loop, tcp::socket socket)
    : loop_(loop), socket_(std::move(socket)), buffer_(maxBufferedBytes(loop.limits())) {
  error_code ignored;  // replies are written at once as far as the socket takes them
  socket_.non_blocking(true, ignored);
  if (loop_.observer() != nullptr) client_ = peerText(socket_);
  loop_.add(*this);
  expireAfter(loop_.limits().headerTimeout);
}

Connection::~Connection() { loop_.remove(*this); }

void Connection::closeIfExpired(Clock::time_point now) {
  if (now < deadline_) return;
  if (!answerOnExpiry_) return close();
  // The read in progress ends with operation_aborted and the request is answered 408.
  answerOnExpiry_ = false;
  bodyExpired_ = true;
  error_code ignored;
  socket_.cancel(ignored);
}

void Connection::close() {
  error_code ignored;
  socket_.close(ignored);
}

void Connection::expireAfter(std::chrono::milliseconds timeout) {
  deadline_ = loop_.now() + timeout;
  answerOnExpiry_ = false;
}

// A pause of `timeout` closes the connection; reaching `answerBy` first gets the request a 408.
void Connection::expireWithin(std::chrono::milliseconds timeout, Clock::time_point answerBy) {
  expireAfter(timeout);
  if (answerBy <= deadline_) {
    deadline_ = answerBy;
    answerOnExpiry_ = true;
  }
}

asio::awaitable<void> Connection::run() {
  for (;;) {
    switch (co_await readRequest()) {
      case Read::close:
        co_return;
      case Read::reject:
        co_await reject();
        co_return;
      case Read::request:
        break;
    }
    const ServerRequest& request = parser_->get();
    ServerObserver* const observer = loop_.observer();
    const Clock::time_point begun = observer != nullptr ? Clock::now() : Clock::time_point();
    if (observer != nullptr) observer->started(request);
    std::optional<ServerReply> reply = co_await handle(request);
    if (!reply) {
      if (observer != nullptr)
        observer->finished({request, nullptr, client_, Clock::now() - begun, 0});
      co_return;
    }
    // A server that is draining answers what it has read and closes.
    const bool keepAlive = request.keep_alive() && !loop_.draining();
    writeReplyHead(*reply, request.version(), keepAlive, loop_.date(), head_);
    const bool headOnly = request.method() == http::verb::head;
    const bool written = co_await write(*reply, headOnly);
    if (observer != nullptr) {
      const std::size_t bytes = head_.size() + (headOnly ? 0 : reply->body().size());
      observer->finished({request, &*reply, client_, Clock::now() - begun, bytes});
    }
    if (!written) co_return;
    if (!keepAlive) {
      co_await lingeringClose();
      co_return;
    }
  }
}

asio::awaitable<Connection::Read> Connection::readRequest() {
  if (!first_ && !co_await waitForNextRequest()) co_return Read::close;
  first_ = false;
  const ServerLimits& limits = loop_.limits();
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
  parser_->body_limit(limits.maxBodyBytes);

  auto failed = [this](const error_code& ec) {
    if (!deservesAnswer(ec)) return Read::close;
    rejection_ = rejectionFor(ec);
    return Read::reject;
  };
  if (auto [ec, n] = co_await http::async_read_header(socket_, buffer_, *parser_, kNoThrow); ec) {
    co_return failed(ec);
  }
  const ServerRequest& request = parser_->get();
  if (static_cast<std::size_t>(std::distance(request.begin(), request.end())) >
      limits.maxHeaderFields) {
    rejection_ = http::status::request_header_fields_too_large;
    co_return Read::reject;
  }
  if (auto problem = framingProblem(request, parser_->chunked())) {
    rejection_ = *problem;
    co_return Read::reject;
  }
  const Clock::time_point bodyDeadline = loop_.now() + limits.bodyTimeout;
  if (!parser_->is_done() && expectsContinue(request)) {
    expireAfter(limits.idleTimeout);
    const asio::const_buffer interim = asio::buffer(kContinue);
    if (co_await writeEagerly(socket_, std::span(&interim, 1))) co_return Read::close;
  }
  while (!parser_->is_done()) {
    expireWithin(limits.idleTimeout, bodyDeadline);
    if (auto [ec, n] = co_await http::async_read_some(socket_, buffer_, *parser_, kNoThrow); ec) {
      if (bodyExpired_) {
        rejection_ = http::status::request_timeout;
        co_return Read::reject;
      }
      co_return failed(ec);
    }
  }
  neverExpire();
  co_return Read::request;
}

// Between requests: the idle time-out until the next request's first bytes arrive, then the
// header time-out for the rest of its header block.
asio::awaitable<bool> Connection::waitForNextRequest() {
  if (buffer_.size() == 0) {
    if (loop_.draining()) co_return false;
    expireAfter(loop_.limits().idleTimeout);
    idle_ = true;
    loop_.noteIdle();
    auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(kFirstReadBytes), kNoThrow);
    idle_ = false;
    if (ec) co_return false;
    buffer_.commit(n);
  }
  expireAfter(loop_.limits().headerTimeout);
  co_return true;
}

// While a handler waits, the client's socket is watched; when the client goes away, the
// connection's coroutine, and with it the handler, is cancelled. The watch outlives the
// handling when its wait is still queued.
struct Connection::PeerWatch {
  bool handling = true;
  bool watching = false;
  bool peerGone = false;
};

// The reply, or nothing when the client went away first or the handler failed. The watch
// starts on the loop's next turn: a handler that answers at once is done by then, and its
// request costs no wait on the socket.
asio::awaitable<std::optional<ServerReply>> Connection::handle(const ServerRequest& request) {
  auto watch = std::make_shared<PeerWatch>();
  asio::post(socket_.get_executor(), [this, watch] {
    if (!watch->handling) return;
    watch->watching = true;
    watchPeer(watch, tcp::socket::wait_read);
  });
  std::optional<ServerReply> reply;
  try {
    reply.emplace(co_await loop_.handler()(request));
  } catch (...) {
    // Nothing may throw across the server: a throwing handler ends its connection.
  }
  watch->handling = false;
  if (watch->peerGone) co_return std::nullopt;
  if (watch->watching) {
    error_code ignored;
    socket_.cancel(ignored);  // the wait still queued finds the watch over
  }
  co_return reply;
}

// Completes the watch when the client closes or resets the connection, or when the socket is
// closed. Bytes of a pipelined request are only peeked at, never read; once they arrive,
// readability says nothing any more and only a reset can still be seen.
void Connection::watchPeer(std::shared_ptr<PeerWatch> watch, tcp::socket::wait_type wait) {
  socket_.async_wait(wait, [this, watch = std::move(watch), wait](const error_code& ec) mutable {
    // The handler is done, and the connection may be gone with it.
    if (!watch->handling) return;
    if (!ec && wait == tcp::socket::wait_read) {
      std::byte probe;
      const ssize_t n = ::recv(socket_.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) return watchPeer(std::move(watch), tcp::socket::wait_error);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return watchPeer(std::move(watch), tcp::socket::wait_read);
      }
    }
    watch->peerGone = true;
    peerGone_.emit(asio::cancellation_type::terminal);
  });
}

// Writes head_ and, unless the request was HEAD, the body. The head of a HEAD reply keeps the
// Content-Length of the body that a GET would have carried. A reply the socket takes whole is
// done before the loop moves on: when many searches finish together, their answers are not held
// until each one's turn comes again. What the handler kept for the reply is let go once the
// socket has taken what it takes at once, so a slow reader holds only the reply.
asio::awaitable<bool> Connection::write(ServerReply& reply, bool headOnly) {
  expireAfter(loop_.limits().idleTimeout);
  const std::array<asio::const_buffer, 2> parts{asio::buffer(head_), asio::buffer(reply.body())};
  const std::span<const asio::const_buffer> all(parts.data(), headOnly ? 1 : parts.size());
  error_code ec;
  const std::size_t sent = writeNow(socket_, all, ec);
  reply.keptUntilSent.reset();
  co_return !ec && !co_await writeRest(socket_, all, sent);
}

asio::awaitable<void> Connection::reject() {
  ServerReply reply{rejection_, 11};
  reply.body() = std::to_string(static_cast<unsigned>(rejection_));
  reply.body().append(" ").append(http::obsolete_reason(rejection_)).append("\n");
  writeReplyHead(reply, 11, false, loop_.date(), head_);
  if (co_await write(reply, false)) co_await lingeringClose();
}

asio::awaitable<void> Connection::lingeringClose() {
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  expireAfter(std::min(kLingerTimeout, loop_.limits().idleTimeout));
  buffer_.clear();
  const auto discard = buffer_.prepare(4096);
  for (;;) {
    auto [ec, n] = co_await socket_.async_read_some(discard, kNoThrow);
    if (ec) co_return;
  }
}

}  // namespace sondrel::net
