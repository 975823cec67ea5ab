#include "net/plain_exchange.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "net/eager_write.h"
#include "net/inflater.h"
#include "net/plain_pool.h"
#include "net/reply_body.h"

namespace sondrel::net {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::beast::iequals;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using End = PlainOutcome::End;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// Only what this client decodes itself is asked for.
constexpr std::string_view kAcceptEncoding = "deflate, gzip";
// As much of a header as curl takes.
constexpr std::uint64_t kHeaderLimit = 100 * 1024;
// The first read of a reply takes its head and the start of its body: a body of announced length
// is then read straight into its own memory, so what the first read takes of it is copied once.
constexpr std::size_t kHeadRead = 4096;

bool tokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, tokenChar); }

bool fieldValue(std::string_view text) {
  return std::ranges::none_of(text, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// The request line and header as curl writes them: Host, Accept-Encoding, the request's own
// headers in their order, Content-Length.
std::string requestHead(const HttpRequest& request, const PlainTarget& target) {
  bool host = false;
  bool acceptEncoding = false;
  bool contentLength = false;
  std::size_t size = 128 + request.method.size() + target.requestTarget.size();
  for (const auto& [name, value] : request.headers) {
    host = host || iequals(name, "Host");
    acceptEncoding = acceptEncoding || iequals(name, "Accept-Encoding");
    contentLength = contentLength || iequals(name, "Content-Length");
    size += name.size() + value.size() + 4;
  }
  std::string head;
  head.reserve(size);
  head.append(request.method).append(" ").append(target.requestTarget).append(" HTTP/1.1\r\n");
  if (!host) head.append("Host: ").append(target.hostHeader).append("\r\n");
  if (!acceptEncoding) head.append("Accept-Encoding: ").append(kAcceptEncoding).append("\r\n");
  for (const auto& [name, value] : request.headers) {
    head.append(name).append(value.empty() ? ":" : ": ").append(value).append("\r\n");
  }
  if (request.sendsBody() && !contentLength) {
    head.append("Content-Length: ").append(std::to_string(request.body.size())).append("\r\n");
  }
  head.append("\r\n");
  return head;
}

// The body bytes the parser hands over, decoded when the reply is encoded, cut at the cap.
class BodyWriter {
 public:
  explicit BodyWriter(ReplyBody& body) : body_(body) {}
  void decode(Inflater::Format format) { inflater_.emplace(format); }
  bool decodes() const { return inflater_.has_value(); }
  // False once the body must not take more: the cap cut it, or its encoding is broken.
  bool put(std::string_view data) {
    if (!inflater_) return body_.append(data);
    if (inflater_->feed(data, [this](std::string_view decoded) { return body_.append(decoded); })) {
      return true;
    }
    badEncoding_ = !body_.truncated();
    return false;
  }
  bool badEncoding() const { return badEncoding_; }

 private:
  ReplyBody& body_;
  std::optional<Inflater> inflater_;
  bool badEncoding_ = false;
};

class ReplyParser final : public http::basic_parser<false> {
 public:
  explicit ReplyParser(BodyWriter& writer) : writer_(writer) {
    header_limit(kHeaderLimit);
    body_limit(boost::none);
  }

  int status = 0;
  std::string location;
  std::string contentEncoding;

 private:
  using StringView = boost::beast::string_view;

  void on_request_impl(http::verb, StringView, StringView, int, error_code&) override {}
  void on_response_impl(int code, StringView, int, error_code&) override { status = code; }
  void on_field_impl(http::field name, StringView, StringView value, error_code&) override {
    if (name == http::field::location) {
      if (location.empty()) location.assign(value.data(), value.size());
    } else if (name == http::field::content_encoding) {
      if (!contentEncoding.empty()) contentEncoding += ", ";
      contentEncoding.append(value.data(), value.size());
    }
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(StringView body, error_code& ec) override { return take(body, ec); }
  void on_chunk_header_impl(std::uint64_t, StringView, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, StringView body, error_code& ec) override {
    return take(body, ec);
  }
  void on_finish_impl(error_code&) override {}

  std::size_t take(StringView body, error_code& ec) {
    if (!writer_.put(std::string_view(body.data(), body.size()))) ec = http::error::body_limit;
    return body.size();
  }

  BodyWriter& writer_;
};

// Parses as much of `data` as the parser takes, up to the end of the head when `headOnly`; the
// bytes taken.
std::size_t putAll(ReplyParser& parser, std::string_view data, error_code& error,
                   bool headOnly = false) {
  std::size_t taken = 0;
  while (taken < data.size() && !parser.is_done() && !(headOnly && parser.is_header_done())) {
    const std::size_t n = parser.put(asio::buffer(data.data() + taken, data.size() - taken), error);
    taken += n;
    if (error == http::error::need_more) {
      error = {};
      break;
    }
    if (error || (n == 0 && parser.is_header_done())) break;
  }
  return taken;
}

std::optional<Inflater::Format> decoderFor(std::string_view encoding) {
  if (iequals(encoding, "gzip") || iequals(encoding, "x-gzip")) return Inflater::Format::gzip;
  if (iequals(encoding, "deflate")) return Inflater::Format::deflate;
  return std::nullopt;
}

PlainOutcome failed(CURLcode code) { return {.end = End::failed, .failure = code}; }

class Exchange final : public PlainDeadline {
 public:
  Exchange(PlainPool& pool, const HttpRequest& request, const PlainTarget& target,
           std::optional<Clock::time_point> deadline)
      : PlainDeadline(deadline.value_or(Clock::time_point::max())),
        pool_(pool),
        request_(request),
        target_(target),
        head_(requestHead(request, target)) {
    if (deadline) pool_.watch(*this);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() { pool_.unwatch(*this); }

  asio::awaitable<PlainOutcome> run();

 private:
  void expire() override;
  PlainOutcome stopped() const {
    return timedOut_ ? failed(CURLE_OPERATION_TIMEDOUT) : PlainOutcome{.end = End::canceled};
  }
  // Nothing once connected.
  asio::awaitable<std::optional<PlainOutcome>> connect();
  asio::awaitable<PlainOutcome> exchange();
  asio::awaitable<PlainOutcome> readLengthBody(ReplyBody& body, std::string_view leftover,
                                               std::uint64_t length, bool keepAlive, int status);
  asio::awaitable<PlainOutcome> readParsedBody(ReplyParser& parser, BodyWriter& writer,
                                               ReplyBody& body, std::string_view leftover);
  // Whether the bytes to read may be there already: the rest of a reply whose start has been
  // read mostly is, and looking first saves a wait (a system call of its own).
  enum class Arrival { awaited, likely };
  // Reads what has arrived into `into`, waiting for the socket when nothing has. It waits and
  // then reads rather than reading asynchronously: `into` may be the loop's shared scratch,
  // which an asynchronous read would fill while another exchange's bytes are still in it.
  asio::awaitable<std::tuple<error_code, std::size_t>> readSome(asio::mutable_buffer into,
                                                                Arrival arrival = Arrival::awaited);
  PlainOutcome answered(ReplyBody& body, int status, bool reusable, CURLcode brokenOff = CURLE_OK);

  PlainPool& pool_;
  const HttpRequest& request_;
  const PlainTarget& target_;
  std::string head_;
  PlainLease lease_;
  PlainRoomWait wait_;
  bool timedOut_ = false;
  bool nothingArrived_ = false;  // the last attempt failed before a byte of the reply came
};

// What is in progress is stopped; what has finished but not yet resumed the exchange is not,
// so every wait checks the flag before it starts.
void Exchange::expire() {
  timedOut_ = true;
  if (wait_.waiting) {
    pool_.endWait(wait_);
  } else if (lease_) {
    error_code ignored;
    lease_->socket.cancel(ignored);
  }
}

asio::awaitable<PlainOutcome> Exchange::run() {
  for (bool retry = false;; retry = true) {
    lease_ = retry ? PlainLease{} : pool_.takeIdle(target_.origin);
    if (!lease_) {
      if (!pool_.reserveRoom()) {
        const bool granted = co_await pool_.waitForRoom(wait_);
        if (!granted || timedOut_) co_return stopped();
      }
      lease_ = pool_.open(target_.origin);
      if (auto unconnected = co_await connect()) co_return *unconnected;
    }
    const bool reused = lease_->reused;
    PlainOutcome outcome = co_await exchange();
    // A kept connection the server had closed by the time the request went out: once more on
    // a new one, as curl does.
    if (outcome.end == End::failed && nothingArrived_ && reused && !retry && !timedOut_) continue;
    co_return outcome;
  }
}

// Tries each address of the host in turn.
asio::awaitable<std::optional<PlainOutcome>> Exchange::connect() {
  std::array<asio::ip::address, 2> addresses;
  std::size_t count = 1;
  if (target_.host == "localhost") {
    addresses = {asio::ip::address_v4::loopback(), asio::ip::address_v6::loopback()};
    count = 2;
  } else {
    addresses[0] = asio::ip::make_address(target_.host);
  }
  tcp::socket& socket = lease_->socket;
  for (std::size_t i = 0; i < count; ++i) {
    const tcp::endpoint endpoint(addresses[i], target_.port);
    error_code error;
    if (socket.is_open()) socket.close(error);
    const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    socket.assign(endpoint.protocol(), fd, error);
    if (error) {
      ::close(fd);
      break;
    }
    socket.set_option(tcp::no_delay(true), error);
    socket.non_blocking(true, error);
    if (timedOut_) co_return stopped();
    auto [connectError] = co_await socket.async_connect(endpoint, kNoThrow);
    if (!connectError) co_return std::nullopt;
    if (connectError == asio::error::operation_aborted) co_return stopped();
  }
  co_return failed(CURLE_COULDNT_CONNECT);
}

asio::awaitable<std::tuple<error_code, std::size_t>> Exchange::readSome(asio::mutable_buffer into,
                                                                        Arrival arrival) {
  tcp::socket& socket = lease_->socket;
  for (bool wait = arrival == Arrival::awaited;; wait = true) {
    if (wait) {
      if (timedOut_) co_return std::tuple(error_code(asio::error::operation_aborted), 0);
      auto [waited] = co_await socket.async_wait(tcp::socket::wait_read, kNoThrow);
      if (waited) co_return std::tuple(waited, std::size_t{0});
    }
    error_code error;
    const std::size_t n = socket.read_some(into, error);
    if (error != asio::error::would_block) co_return std::tuple(error, n);
  }
}

PlainOutcome Exchange::answered(ReplyBody& body, int status, bool reusable, CURLcode brokenOff) {
  if (reusable) lease_.keep();
  lease_.release();
  return {.end = End::answered,
          .response = HttpResponse{status, std::move(body.text()), body.truncated()},
          .brokenOff = brokenOff};
}

asio::awaitable<PlainOutcome> Exchange::exchange() {
  nothingArrived_ = false;
  if (timedOut_) co_return stopped();
  std::array<asio::const_buffer, 2> out{asio::buffer(head_), asio::buffer(request_.body)};
  const error_code sendError =
      co_await writeEagerly(lease_->socket, std::span(out.data(), request_.sendsBody() ? 2 : 1));
  if (sendError == asio::error::operation_aborted) co_return stopped();
  if (sendError) {
    nothingArrived_ = true;
    co_return failed(CURLE_SEND_ERROR);
  }

  ReplyBody body(request_.maxBodyBytes, request_.maxErrorBodyBytes);
  BodyWriter writer(body);
  std::optional<ReplyParser> parser(std::in_place, writer);
  std::span<char> scratch = pool_.scratch();
  std::string pending;  // a head that came in pieces
  std::string_view leftover;
  bool anyByte = false;
  for (;;) {
    auto [error, n] = co_await readSome(asio::buffer(scratch.data(), kHeadRead));
    if (error == asio::error::operation_aborted) co_return stopped();
    if (error && anyByte) co_return PlainOutcome{.end = End::handOver};  // curl reads what came
    if (error) {
      nothingArrived_ = true;
      co_return failed(error == asio::error::eof ? CURLE_GOT_NOTHING : CURLE_RECV_ERROR);
    }
    anyByte = true;
    std::string_view data(scratch.data(), n);
    if (!pending.empty()) data = pending.append(data);
    error_code parseError;
    std::size_t taken = putAll(*parser, data, parseError, true);
    // Interim replies (100 Continue and the like) come before the one that answers.
    while (!parseError && parser->is_done() && parser->status / 100 == 1 && parser->status != 101) {
      data.remove_prefix(taken);
      parser.emplace(writer);
      taken = putAll(*parser, data, parseError, true);
    }
    if (parseError) co_return PlainOutcome{.end = End::handOver};
    if (parser->is_header_done()) {
      leftover = data.substr(taken);
      break;
    }
    pending = std::string(data.substr(taken));
  }

  const int status = parser->status;
  if (status >= 300 && status < 400 && !parser->location.empty()) {
    co_return PlainOutcome{.end = End::redirected,
                           .response = HttpResponse{.status = status},
                           .location = std::move(parser->location)};
  }
  if (status == 101) co_return PlainOutcome{.end = End::handOver};
  const std::string_view encoding = parser->contentEncoding;
  if (!encoding.empty() && !iequals(encoding, "identity")) {
    const auto format = decoderFor(encoding);
    if (!format) co_return PlainOutcome{.end = End::handOver};
    writer.decode(*format);
  }
  const auto length = parser->content_length();
  body.start(status, length ? std::optional<std::uint64_t>(*length) : std::nullopt);
  if (parser->is_done()) co_return answered(body, status, parser->keep_alive() && leftover.empty());
  if (!parser->chunked() && length && !writer.decodes()) {
    co_return co_await readLengthBody(body, leftover, *length, parser->keep_alive(), status);
  }
  co_return co_await readParsedBody(*parser, writer, body, leftover);
}

// A body of announced length, read straight into its own memory.
asio::awaitable<PlainOutcome> Exchange::readLengthBody(ReplyBody& body, std::string_view leftover,
                                                       std::uint64_t length, bool keepAlive,
                                                       int status) {
  const bool extra = leftover.size() > length;  // more than the reply: the stream is off
  std::uint64_t left = length;
  const std::string_view arrived =
      leftover.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(left, leftover.size())));
  body.append(arrived);
  left -= arrived.size();
  while (left > 0 && !body.truncated()) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, body.room()));
    if (want == 0) {
      body.markTruncated();
      break;
    }
    std::string& text = body.text();
    const std::size_t had = text.size();
    // Room the read fills: zeroing it first would write the whole body once more.
    text.resize_and_overwrite(had + want, [](char*, std::size_t size) { return size; });
    auto [error, n] = co_await readSome(asio::buffer(text.data() + had, want), Arrival::likely);
    text.resize(had + n);
    if (error == asio::error::operation_aborted) co_return stopped();
    if (error) {
      co_return answered(body, status, false,
                         error == asio::error::eof ? CURLE_PARTIAL_FILE : CURLE_RECV_ERROR);
    }
    left -= n;
  }
  co_return answered(body, status, keepAlive && !extra && !body.truncated());
}

// A body in chunks, encoded, or ending where the connection does: read through the parser.
asio::awaitable<PlainOutcome> Exchange::readParsedBody(ReplyParser& parser, BodyWriter& writer,
                                                       ReplyBody& body, std::string_view leftover) {
  std::span<char> scratch = pool_.scratch();
  std::string pending;
  error_code parseError;
  std::size_t taken = putAll(parser, leftover, parseError);
  pending = std::string(leftover.substr(taken));
  while (!parseError && !parser.is_done()) {
    auto [error, n] = co_await readSome(asio::buffer(scratch.data(), scratch.size()));
    if (error == asio::error::operation_aborted) co_return stopped();
    if (error == asio::error::eof && parser.need_eof()) {
      parser.put_eof(parseError);
      break;
    }
    if (error) {
      co_return answered(body, parser.status, false,
                         error == asio::error::eof ? CURLE_PARTIAL_FILE : CURLE_RECV_ERROR);
    }
    std::string_view data(scratch.data(), n);
    if (!pending.empty()) data = pending.append(data);
    taken = putAll(parser, data, parseError);
    pending = std::string(data.substr(taken));
    // A chunk's size line or the trailer without end: curl bounds what it keeps of those.
    if (pending.size() > kHeaderLimit) co_return PlainOutcome{.end = End::handOver};
  }
  if (parseError == http::error::body_limit && body.truncated()) {
    co_return answered(body, parser.status, false);
  }
  if (writer.badEncoding()) co_return failed(CURLE_BAD_CONTENT_ENCODING);
  if (parseError) co_return PlainOutcome{.end = End::handOver};
  co_return answered(body, parser.status, parser.keep_alive() && pending.empty());
}

}  // namespace

bool plainSendable(const HttpRequest& request) {
  if (request.method == "HEAD" || !token(request.method)) return false;
  return std::ranges::all_of(request.headers, [](const auto& header) {
    return token(header.first) && fieldValue(header.second);
  });
}

asio::awaitable<PlainOutcome> plainExchange(const HttpRequest& request, const PlainTarget& target,
                                            std::optional<Clock::time_point> deadline) {
  PlainPool* pool = PlainPool::forExecutor(co_await asio::this_coro::executor);
  Exchange exchange(*pool, request, target, deadline);
  co_return co_await exchange.run();
}

}  // namespace sondrel::net
