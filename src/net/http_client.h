// Outgoing HTTP for the engines and the upstream client. One exchange per call, driven by
// the event loop of the calling coroutine. Cancelling the awaiting coroutine (terminal
// cancellation through its cancellation slot) abandons the exchange at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace sondrel::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers{};   // sent as given; the client adds Host, Content-Length, Accept-Encoding
  std::string body{};  // sent when not empty, or when the method is POST
  // Read caps for the final reply's body; the bodies of followed redirects are dropped.
  std::size_t maxBodyBytes = kUnlimited;       // for a 2xx reply
  std::size_t maxErrorBodyBytes = kUnlimited;  // for any other status
  // Follow redirects only while they stay on the first URL's scheme, host and port
  // (for requests that carry a secret header).
  bool sameOriginRedirectsOnly = false;

  bool sendsBody() const { return !body.empty() || method == "POST"; }
};

struct HttpResponse {
  int status = 0;  // final status after redirects
  std::string body{};
  bool truncated = false;  // the body was cut at the cap
  // Set when the body broke off after the status had arrived (the peer closed the connection
  // short of the announced length, or reset it): `body` holds what did arrive, and this is
  // the failure the exchange ends with for a caller that cannot use a part.
  std::optional<Error> brokenOff{};
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // g++ 12 miscompiles a braced HttpRequest temporary inside a co_await expression (its
  // strings are freed from the wrong place): build the request as a variable and move it in.
  virtual boost::asio::awaitable<Result<HttpResponse>> fetch(HttpRequest request) const = 0;
};

// Which client plain http:// exchanges take. Proxies from the environment are curl's alone.
enum class PlainHTTP { own, curl };

// The client of the event loops: whole-exchange time-out, at most 10 redirects (http and https
// only), verified TLS, connection reuse, gzip/deflate, proxies from the environment.
// Exchanges run on curl, except plain http:// ones to a literal address or localhost when
// `plain` is own: those run on a client of this layer's own (one system call less per read,
// the body read straight into its buffer, a few hundred bytes per waiting exchange), which
// hands curl every reply it leaves to it (redirects, encodings other than gzip and deflate,
// framing its parser refuses) by asking again, so that results, messages and limits are the
// same on both.
// Safe to share between event loops: each loop drives its own exchanges; fetch must run on an
// io_context. A time-out of zero or less means none.
// Failures read `METHOD "URL" failed: reason`, the URL quoted by text::quote and the reason
// being curl's own in lower case (`GET "http://x/" failed: timeout was reached`, `... failed:
// number of redirects hit maximum amount`); a same-origin request redirected elsewhere fails
// with `... failed: redirect to "URL" leaves the origin`. A cancelled exchange fails with
// exactly "request canceled". The URLs in a message carry no user name or password
// (text::withoutUserInfo): those go out with the request only.
// A body that breaks off is no failure of the exchange but a response with `brokenOff` set
// (`... failed: transferred a partial file`), so that the status still decides.
std::shared_ptr<const HttpClient> newHttpClient(std::chrono::nanoseconds timeout,
                                                PlainHTTP plain = PlainHTTP::own);

// The outgoing connections open now, of every loop together (those kept for reuse included).
long openOutgoingConnections();

}  // namespace sondrel::net
