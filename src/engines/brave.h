// The braveapi engine: web results from the Brave Search API, behind an optional access
// gate. The subscription key and the gate token are secrets: they appear in no message and
// no response, and the key travels only in its header to the API's own origin.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/main_result.h"
#include "engines/engine.h"
#include "engines/settings.h"
#include "net/http_client.h"

namespace sondrel::engines {

inline constexpr std::string_view kBraveName = "braveapi";

class BraveEngine final : public Engine {
 public:
  // An empty (or blank) `accessGateToken` lets every request through.
  BraveEngine(std::shared_ptr<const net::HttpClient> client, std::string apiKey,
              std::string accessGateToken, std::int64_t resultsPerPage, EngineSettings settings);

  std::string_view name() const override { return kBraveName; }
  boost::asio::awaitable<Result<contracts::SearchResponse>> search(
      const contracts::SearchRequest& request) const override;

 private:
  bool admits(const contracts::SearchRequest& request) const;

  std::shared_ptr<const net::HttpClient> client_;
  std::string apiKey_;
  std::string accessGateToken_;
  std::int64_t resultsPerPage_;
  EngineSettings settings_;
};

// The rows of the API's reply: the first JSON value of `body`, whatever follows ignored.
// A listed member of the wrong JSON kind fails the whole reply.
Result<std::vector<contracts::MainResult>> readBraveReply(std::string_view body);

// A result's age as a publication date ("2024-03-05 08:09:10+0100"): an RFC 3339 time or a
// date alone; absent for anything else, relative ages included.
std::optional<std::string> parseBraveAge(std::string_view age);

// Whether `given` equals `expected`, in a time that depends on `given` alone.
bool constantTimeEquals(std::string_view given, std::string_view expected);

}  // namespace sondrel::engines
