// The wikipedia engine: the summary of the article whose title is the query, from the
// edition of the request's language. At most one result; every page gets the same answer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "contracts/main_result.h"
#include "engines/engine.h"
#include "engines/settings.h"
#include "net/http_client.h"

namespace sondrel::engines {

class WikipediaEngine final : public Engine {
 public:
  WikipediaEngine(std::shared_ptr<const net::HttpClient> client, const EngineSettings& settings);

  std::string_view name() const override { return "wikipedia"; }
  boost::asio::awaitable<Result<contracts::SearchResponse>> search(
      const contracts::SearchRequest& request) const override;

 private:
  std::shared_ptr<const net::HttpClient> client_;
  std::string baseURL_;  // with the "{lang}" placeholder
  std::string userAgent_;
};

// The result for one page-summary reply; nothing when it names no desktop page.
Result<std::optional<contracts::MainResult>> parseWikipediaSummary(std::string_view body);

}  // namespace sondrel::engines
