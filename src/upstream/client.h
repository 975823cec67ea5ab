// The client of the upstream metasearch service: every engine that does not run in this
// process is asked of it in one form-encoded POST, and its JSON reply is read back.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "contracts/search_request.h"
#include "contracts/search_response.h"
#include "net/http_client.h"
#include "text/form.h"

namespace sondrel::upstream {

// The largest reply read.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{4} << 20;
// The most of a failed reply's body that is read and quoted in the error, as for the local
// engines: the error reaches the client, so a large body must not be multiplied into it.
inline constexpr std::size_t kMaxErrorBodyBytes = 16384;
// The largest /autocompleter reply read: a handful of short suggestions. A longer one fails
// rather than being passed on to every keystroke of a client.
inline constexpr std::size_t kMaxSuggestionsReplyBytes = 64 * 1024;

class Client {
 public:
  // `baseURL` in normal form without trailing "/"; newClient produces it. `userAgent` is the
  // User-Agent header of every request.
  Client(std::string baseURL, std::string userAgent, std::shared_ptr<const net::HttpClient> http)
      : baseURL_(std::move(baseURL)), userAgent_(std::move(userAgent)), http_(std::move(http)) {}

  const std::string& baseURL() const { return baseURL_; }

  // Asks the upstream for `engines` (in this order) and `categories` (null: the request's); the
  // request supplies everything else. The caller keeps the arguments alive until the coroutine
  // completes.
  boost::asio::awaitable<Result<contracts::SearchResponse>> searchJSON(
      const std::vector<std::string>& engines, const contracts::SearchRequest& req,
      const std::vector<std::string>* categories = nullptr) const;

  // The upstream's suggestions for `query`: a GET of its /autocompleter, whose reply must have
  // the OpenSearch suggestions shape, ["query", ["s1", "s2", ...]]. Any other shape fails.
  // Failures name the URL without its query, so that they can be logged.
  // The caller keeps `query` alive until the coroutine completes.
  boost::asio::awaitable<Result<std::vector<std::string>>> suggestions(
      std::string_view query) const;

 private:
  std::string baseURL_;
  std::string userAgent_;
  std::shared_ptr<const net::HttpClient> http_;
};

// A client over `http`, which sets the time-out. `userAgent` names this program to the
// upstream ("sondreld/0.1.0").
Result<Client> newClient(std::string_view baseURL, std::shared_ptr<const net::HttpClient> http,
                         std::string userAgent);

// The form fields of one upstream search, before encoding; `categories` null: the request's.
text::FormFields searchForm(const std::vector<std::string>& engines,
                            const contracts::SearchRequest& req,
                            const std::vector<std::string>* categories = nullptr);

// Six digits after the point, trailing zeros and point removed; NaN, +Inf, -Inf.
std::string formatFloat(double value);

}  // namespace sondrel::upstream
