// The HttpClient of the event loops: plain http:// exchanges that sondreld's own HTTP/1.1 client
// takes run on it; the rest are built on pooled easy handles and run by the calling loop's
// CurlMulti.
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/string.hpp>
#include <optional>

#include "net/curl_multi.h"
#include "net/plain_exchange.h"
#include "net/plain_target.h"
#include "net/reply_body.h"
#include "text/quote.h"
#include "text/strings.h"
#include "text/url.h"

namespace sondrel::net {
namespace {

namespace asio = boost::asio;

constexpr long kMaxRedirects = 10;
constexpr const char* kProtocols = "http,https";

// curl's messages start with a capital ("Timeout was reached"); ours do not.
std::string curlReason(CURLcode code) { return text::lowerInitial(curl_easy_strerror(code)); }

using ParsedURL = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Null when curl does not take `url` for one.
ParsedURL parseURL(const char* url, unsigned int flags) {
  ParsedURL parsed(curl_url(), &curl_url_cleanup);
  if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url, flags) != CURLUE_OK) parsed.reset();
  return parsed;
}

Error exchangeError(const HttpRequest& request, std::string_view reason,
                    Fault fault = Fault::network) {
  return Error(request.method + " " + text::quote(text::withoutUserInfo(request.url)) +
                   " failed: " + std::string(reason),
               fault);
}

Error curlError(const HttpRequest& request, CURLcode code) {
  return exchangeError(request, curlReason(code),
                       code == CURLE_OPERATION_TIMEDOUT ? Fault::timeout : Fault::network);
}

// The body broke off after the reply's status had arrived; what did arrive is kept.
bool brokeOff(CURLcode code, long status) {
  return status != 0 && (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR);
}

class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list_); }

  void add(const std::string& line) { list_ = curl_slist_append(list_, line.c_str()); }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// Only the named headers go out: curl's own Accept, Expect (an extra round trip for larger
// bodies) and form Content-Type are switched off unless the request names them. Without
// `credentials`, Authorization and Cookie stay behind.
void fillHeaders(HeaderList& list, const Headers& headers, bool sendsBody, bool credentials) {
  bool accept = false;
  bool expect = false;
  bool contentType = false;
  for (const auto& [name, value] : headers) {
    if (!credentials &&
        (boost::beast::iequals(name, "Authorization") || boost::beast::iequals(name, "Cookie"))) {
      continue;
    }
    // "Name;" is curl's way of sending a header with an empty value.
    list.add(value.empty() ? name + ";" : name + ": " + value);
    accept = accept || boost::beast::iequals(name, "Accept");
    expect = expect || boost::beast::iequals(name, "Expect");
    contentType = contentType || boost::beast::iequals(name, "Content-Type");
  }
  if (!accept) list.add("Accept:");
  if (!expect) list.add("Expect:");
  if (sendsBody && !contentType) list.add("Content-Type:");
}

// Collects the reply body up to the cap that the status calls for. The caps are for the final
// reply: the body of a redirect that fetch follows itself is read and dropped.
struct BodySink {
  CURL* easy;
  bool followsRedirects;  // by hand, one hop at a time; curl drops the bodies it follows past
  ReplyBody body;
  bool dropped = false;  // the body of a redirect to be followed

  void restart() {
    body.restart();
    dropped = false;
  }

  void begin() {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_header* location = nullptr;
    dropped = followsRedirects && status >= 300 && status < 400 &&
              curl_easy_header(easy, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK;
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    body.start(static_cast<int>(status),
               length > 0 && !dropped ? std::optional<std::uint64_t>(length) : std::nullopt);
  }

  static std::size_t write(char* data, std::size_t size, std::size_t count, void* self) {
    auto& sink = *static_cast<BodySink*>(self);
    const std::size_t length = size * count;
    if (!sink.body.started()) sink.begin();
    if (sink.dropped) return length;
    // A cut ends the transfer; curl calls it a write error, which fetch forgives.
    return sink.body.append(std::string_view(data, length)) ? length : 0;
  }
};

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> originOf(const char* url) {
  const ParsedURL parsed = parseURL(url, 0);
  if (!parsed) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* got = nullptr;
    if (curl_url_get(parsed.get(), which, &got, CURLU_DEFAULT_PORT) != CURLUE_OK) {
      return std::nullopt;
    }
    std::string value = text::toLowerASCII(got);
    curl_free(got);
    return value;
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  auto port = part(CURLUPART_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{std::move(*scheme), std::move(*host), std::move(*port)};
}

// One hop of an exchange: the URL, method and body it is sent with.
struct Hop {
  std::string url;
  std::string method;
  bool sendsBody;
};

// The method a followed redirect is sent with, as browsers and curl do it: 303 turns
// everything but HEAD into a bodiless GET, 301 and 302 do so for POST only.
void redirectHop(Hop& hop, long status, std::string next) {
  hop.url = std::move(next);
  if ((status == 303 && hop.method != "HEAD") ||
      ((status == 301 || status == 302) && hop.method == "POST")) {
    hop.method = "GET";
    hop.sendsBody = false;
  }
}

// `location` read against `base`, as curl reads the Location it follows; null when it cannot.
std::optional<std::string> resolvedURL(const std::string& base, const std::string& location) {
  const ParsedURL parsed = parseURL(base.c_str(), 0);
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, location.c_str(),
                   CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  char* url = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &url, 0) != CURLUE_OK) return std::nullopt;
  std::string resolved(url);
  curl_free(url);
  return resolved;
}

// Whether a hop carries the request's Authorization and Cookie: curl drops them once a redirect
// it follows leaves the first URL's origin; so do we when it follows from a hop of ours.
bool sendsCredentials(const HttpRequest& request, const Hop& hop) {
  return hop.url == request.url || request.sameOriginRedirectsOnly ||
         originOf(hop.url.c_str()) == originOf(request.url.c_str());
}

std::optional<Error> refusedRedirect(const HttpRequest& request,
                                     const std::optional<Origin>& origin, long redirects,
                                     const std::string& next);

// The origin that redirects of `request` must keep; only those of same-origin requests are
// checked against it.
std::optional<Origin> keptOrigin(const HttpRequest& request) {
  return request.sameOriginRedirectsOnly ? originOf(request.url.c_str()) : std::nullopt;
}

class LoopClient final : public HttpClient {
 public:
  LoopClient(std::chrono::nanoseconds timeout, PlainHTTP plain)
      : timeout_(timeout), plain_(plain) {}

  asio::awaitable<Result<HttpResponse>> fetch(HttpRequest request) const override;

 private:
  std::chrono::nanoseconds timeout_;
  PlainHTTP plain_;

  asio::awaitable<Result<HttpResponse>> exchange(const HttpRequest& request) const;
  asio::awaitable<Result<HttpResponse>> curlFetch(
      CurlMulti& multi, const HttpRequest& request, Hop hop, long redirects,
      std::chrono::steady_clock::time_point deadline) const;

  void configure(CURL* easy, const Hop& hop, const HttpRequest& request, const HeaderList& headers,
                 BodySink& sink, long redirects,
                 std::chrono::steady_clock::time_point deadline) const;
};

// A pooled easy handle, handed back when the exchange ends however it ends.
class EasyLease {
 public:
  explicit EasyLease(CurlMulti& multi) : multi_(multi), easy_(multi.acquireEasy()) {}
  EasyLease(const EasyLease&) = delete;
  EasyLease& operator=(const EasyLease&) = delete;
  ~EasyLease() {
    if (easy_ != nullptr) multi_.releaseEasy(easy_);
  }
  CURL* get() const { return easy_; }

 private:
  CurlMulti& multi_;
  CURL* easy_;
};

void LoopClient::configure(CURL* easy, const Hop& hop, const HttpRequest& request,
                           const HeaderList& headers, BodySink& sink, long redirects,
                           std::chrono::steady_clock::time_point deadline) const {
  curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
  // The path goes out as built: a segment such as ".." is a title, not a step up.
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.sameOriginRedirectsOnly ? 0L : 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects - redirects);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &BodySink::write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  if (timeout_ > std::chrono::nanoseconds::zero()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, std::max<long>(1, left.count()));
  }
  if (hop.sendsBody) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    if (hop.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else if (hop.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (hop.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
}

asio::awaitable<Result<HttpResponse>> LoopClient::fetch(HttpRequest request) const {
  try {
    co_return co_await exchange(request);
  } catch (const boost::system::system_error& error) {
    // A cancellation that came while no operation of the exchange was pending reaches none:
    // the coroutine's next co_await throws it instead.
    if (error.code() != asio::error::operation_aborted) throw;
  }
  co_return fail(Error("request canceled", Fault::canceled));
}

asio::awaitable<Result<HttpResponse>> LoopClient::exchange(const HttpRequest& request) const {
  CurlMulti* multi = CurlMulti::forExecutor(co_await asio::this_coro::executor);
  if (multi == nullptr) {
    co_return fail(
        exchangeError(request, "the client runs on io_context event loops only", Fault::other));
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  Hop hop{request.url, request.method, request.sendsBody()};
  const auto target =
      plain_ == PlainHTTP::own && plainSendable(request) ? plainTarget(request.url) : std::nullopt;
  if (!target) co_return co_await curlFetch(*multi, request, std::move(hop), 0, deadline);

  PlainOutcome outcome = co_await plainExchange(
      request, *target,
      timeout_ > std::chrono::nanoseconds::zero() ? std::optional(deadline) : std::nullopt);
  switch (outcome.end) {
    case PlainOutcome::End::answered:
      if (outcome.brokenOff != CURLE_OK) {
        outcome.response.brokenOff = curlError(request, outcome.brokenOff);
      }
      co_return std::move(outcome.response);
    case PlainOutcome::End::failed:
      co_return fail(curlError(request, outcome.failure));
    case PlainOutcome::End::canceled:
      co_return fail(Error("request canceled", Fault::canceled));
    case PlainOutcome::End::redirected:
      // curl follows from the second hop on, as it would have from the first.
      if (auto next = resolvedURL(request.url, outcome.location)) {
        if (auto refused = refusedRedirect(request, keptOrigin(request), 0, *next)) {
          co_return fail(std::move(*refused));
        }
        redirectHop(hop, outcome.response.status, std::move(*next));
        co_return co_await curlFetch(*multi, request, std::move(hop), 1, deadline);
      }
      break;  // a Location curl cannot read either: its own answer is the 3xx itself
    case PlainOutcome::End::handOver:
      break;
  }
  co_return co_await curlFetch(*multi, request, std::move(hop), 0, deadline);
}

std::optional<Error> refusedRedirect(const HttpRequest& request,
                                     const std::optional<Origin>& origin, long redirects,
                                     const std::string& next) {
  // Same-origin requests carry secrets, so curl does not follow them; we do, checking each hop.
  if (!request.sameOriginRedirectsOnly) return std::nullopt;
  if (redirects == kMaxRedirects) return curlError(request, CURLE_TOO_MANY_REDIRECTS);
  if (!origin || originOf(next.c_str()) != origin) {
    return exchangeError(
        request, "redirect to " + text::quote(text::withoutUserInfo(next)) + " leaves the origin");
  }
  return std::nullopt;
}

asio::awaitable<Result<HttpResponse>> LoopClient::curlFetch(
    CurlMulti& multi, const HttpRequest& request, Hop hop, long redirects,
    std::chrono::steady_clock::time_point deadline) const {
  EasyLease easy(multi);
  if (easy.get() == nullptr) co_return fail(curlError(request, CURLE_FAILED_INIT));

  HeaderList headers;
  fillHeaders(headers, request.headers, hop.sendsBody, sendsCredentials(request, hop));
  BodySink sink{easy.get(), request.sameOriginRedirectsOnly,
                ReplyBody(request.maxBodyBytes, request.maxErrorBodyBytes)};
  const std::optional<Origin> origin = keptOrigin(request);

  for (;; ++redirects) {
    configure(easy.get(), hop, request, headers, sink, redirects, deadline);
    Transfer transfer{.easy = easy.get()};
    const CURLcode code = co_await multi.perform(transfer);
    if (transfer.canceled) co_return fail(Error("request canceled", Fault::canceled));
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (brokeOff(code, status)) {
      co_return HttpResponse{static_cast<int>(status), std::move(sink.body.text()),
                             sink.body.truncated(), curlError(request, code)};
    }
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.body.truncated())) {
      co_return fail(curlError(request, code));
    }
    char* next = nullptr;
    if (request.sameOriginRedirectsOnly) {
      curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &next);
    }
    if (next == nullptr) {
      co_return HttpResponse{static_cast<int>(status), std::move(sink.body.text()),
                             sink.body.truncated()};
    }
    if (auto refused = refusedRedirect(request, origin, redirects, next)) {
      co_return fail(std::move(*refused));
    }
    redirectHop(hop, status, next);
    sink.restart();
    curl_easy_reset(easy.get());
  }
}

}  // namespace

std::shared_ptr<const HttpClient> newHttpClient(std::chrono::nanoseconds timeout, PlainHTTP plain) {
  return std::make_shared<const LoopClient>(timeout, plain);
}

}  // namespace sondrel::net
