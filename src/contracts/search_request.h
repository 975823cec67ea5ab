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
  OutputFormat Format = "json";
  std::string Query;  // as sent, not trimmed
  std::int64_t Pageno = 1;
  std::int64_t Safesearch = 0;
  std::optional<std::string> TimeRange;
  std::optional<double> TimeoutLimit;
  std::string Language = "auto";
  std::vector<std::string> Engines;
  std::vector<std::string> Categories;
  EngineDataMap EngineData;
  std::string AccessToken;
};

}  // namespace sondrel::contracts
