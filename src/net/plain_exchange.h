// One exchange of sondreld's own HTTP/1.1 client: plain TCP to a literal address, the
// connection kept for the next exchange to the same origin. It takes the common replies
// (a length or chunks, gzip or deflate), leaves redirects for curl to follow, and hands curl
// the rest, so that a reply reads the same on either path: other encodings, and replies its
// parser refuses.
#pragma once

#include <curl/curl.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>

#include "net/http_client.h"
#include "net/plain_target.h"

namespace sondrel::net {

struct PlainOutcome {
  enum class End {
    answered,    // `response` holds the reply (a body that broke off included)
    failed,      // `failure` says why, as curl names the same fault
    canceled,    // the awaiting coroutine was cancelled
    redirected,  // `location` names where to go on; `response.status` says how
    handOver,    // curl must run the exchange: the reply is one this client leaves to it
  };
  End end;
  HttpResponse response{};
  std::string location{};
  CURLcode failure = CURLE_OK;
  // For a response whose body broke off: why.
  CURLcode brokenOff = CURLE_OK;
};

// Whether this client can send `request` as asked: any method but HEAD, header names and
// values that need no checking by curl.
bool plainSendable(const HttpRequest& request);

// Runs `request` to `target` on the loop of the calling coroutine (an io_context's), by
// `deadline` when there is one.
boost::asio::awaitable<PlainOutcome> plainExchange(
    const HttpRequest& request, const PlainTarget& target,
    std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace sondrel::net
