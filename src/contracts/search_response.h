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
  std::string Name;
  std::string Reason;
  friend bool operator==(const UnresponsiveEngine&, const UnresponsiveEngine&) = default;
};

// Lists are absent (std::nullopt, written null) or present (written [] when empty).
struct SearchResponse {
  std::string Query;
  std::int64_t NumberOfResults = 0;
  std::optional<std::vector<MainResult>> Results;
  std::optional<std::vector<JsonObjectRef>> Answers;
  std::optional<std::vector<std::string>> Corrections;
  std::optional<std::vector<JsonObjectRef>> Infoboxes;
  std::optional<std::vector<std::string>> Suggestions;
  std::optional<std::vector<UnresponsiveEngine>> UnresponsiveEngines;
};

// A response with every list present and empty.
SearchResponse emptyResponse(std::string query);

// Reads the first JSON value of `body` as a response; whatever follows it is ignored.
Result<SearchResponse> ReadSearchResponse(std::string_view body);

// Appends the compact JSON document (without the final line feed) to `out`; on failure
// `out` is unchanged.
Result<void> WriteSearchResponseJSON(const SearchResponse& response, std::string& out);

}  // namespace sondrel::contracts
