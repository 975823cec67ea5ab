// The titles of a response's results, which most search tests compare.
#pragma once

#include <string>
#include <vector>

#include "contracts/search_response.h"

namespace sondrel::testing {

// In order; an absent list gives none.
inline std::vector<std::string> titles(const contracts::SearchResponse& response) {
  std::vector<std::string> out;
  if (!response.results) return out;
  for (const contracts::MainResult& r : *response.results) out.emplace_back(r.title);
  return out;
}

}  // namespace sondrel::testing
