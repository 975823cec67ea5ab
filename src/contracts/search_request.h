// The parsed search request, read-only for everything after request parsing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sondrel::contracts {

// "json", "csv", "rss" or "html" after request parsing.
using OutputFormat = std::string;

// Engine name -> key -> value.
using EngineDataMap = std::map<std::string, std::map<std::string, std::string>>;

struct SearchRequest {
  OutputFormat format = "json";
  std::string query;  // as sent, not trimmed
  std::int64_t pageno = 1;
  std::int64_t safesearch = 0;
  std::optional<std::string> timeRange;
  std::optional<double> timeoutLimit;
  std::string language = "auto";
  std::vector<std::string> engines;
  std::vector<std::string> categories;
  EngineDataMap engineData;
  std::string accessToken;
};

}  // namespace sondrel::contracts
