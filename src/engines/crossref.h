// The crossref engine: scholarly works from the works endpoint of the Crossref REST API,
// twenty to a page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "contracts/main_result.h"
#include "engines/engine.h"
#include "engines/settings.h"
#include "net/http_client.h"

namespace sondrel::engines {

class CrossrefEngine final : public Engine {
 public:
  CrossrefEngine(std::shared_ptr<const net::HttpClient> client, const EngineSettings& settings);

  std::string_view name() const override { return "crossref"; }
  boost::asio::awaitable<Result<contracts::SearchResponse>> search(
      const contracts::SearchRequest& request) const override;

 private:
  std::shared_ptr<const net::HttpClient> client_;
  std::string worksURL_;  // the endpoint, without the query string
};

// One result for every item of a works reply, in the reply's order. A member of the wrong
// JSON type anywhere in an item fails the decoding, read or not.
Result<std::vector<contracts::MainResult>> parseCrossrefWorks(std::string_view body);

// The date of the first inner list (year, then month and day defaulting to 1) at midnight
// UTC, "2021-07-01 00:00:00+0000"; a month or day out of range carries over into the
// neighbouring months and years. Absent when that list holds no number, or when the date
// lies beyond 64-bit day arithmetic.
std::optional<std::string> parseCrossrefDateParts(
    const std::vector<std::vector<std::int64_t>>& dateParts);

}  // namespace sondrel::engines
