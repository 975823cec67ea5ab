// The answer of one engine, of the upstream, or of a whole search, and its JSON form.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "contracts/main_result.h"
#include "json/value.h"

namespace sondrel::contracts {

// An answer or infobox object; nullptr stands for a JSON null element. Shared, never changed.
using JsonObjectRef = std::shared_ptr<const json::Object>;

// An engine that could not serve, and why.
struct UnresponsiveEngine {
  std::string name;
  std::string reason;
  friend bool operator==(const UnresponsiveEngine&, const UnresponsiveEngine&) = default;
};

// Lists are absent (std::nullopt, written null) or present (written [] when empty).
struct SearchResponse {
  std::string query;
  std::int64_t numberOfResults = 0;
  std::optional<std::vector<MainResult>> results;
  std::optional<std::vector<JsonObjectRef>> answers;
  std::optional<std::vector<std::string>> corrections;
  std::optional<std::vector<JsonObjectRef>> infoboxes;
  std::optional<std::vector<std::string>> suggestions;
  std::optional<std::vector<UnresponsiveEngine>> unresponsiveEngines;
};

// A response with every list present and empty.
SearchResponse emptyResponse(std::string query);

// Reads the first JSON value of `body` as a response; whatever follows it is ignored. The
// response's results, answers and infoboxes share one copy of the body and the tree read from
// it, which they keep alive.
Result<SearchResponse> readSearchResponse(std::string_view body);

// The same for a body handed over, which is read in place (json::readPrefixInPlace).
Result<SearchResponse> readSearchResponseInPlace(std::string body);

// Appends the compact JSON document (without the final line feed) to `out`; on failure
// `out` is unchanged.
Result<void> writeSearchResponseJSON(const SearchResponse& response, std::string& out);

}  // namespace sondrel::contracts
