// The contract of a local engine and the registry of local engines.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "contracts/search_request.h"
#include "contracts/search_response.h"

namespace sondrel::engines {

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::string_view name() const = 0;
  // The caller keeps `request` alive until the coroutine completes. Cancellation of the
  // awaiting coroutine reaches the engine's outgoing exchange.
  virtual boost::asio::awaitable<Result<contracts::SearchResponse>> search(
      const contracts::SearchRequest& request) const = 0;
};

// Engine name -> engine. Built once at start, read-only afterwards.
using Registry = std::map<std::string, std::shared_ptr<const Engine>, std::less<>>;

}  // namespace sondrel::engines
