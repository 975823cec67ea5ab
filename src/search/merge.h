// Folds the responses of one search into one, dropping repeated results, answers,
// corrections and suggestions (the first occurrence wins; nothing is reordered).
#pragma once

#include <string>
#include <vector>

#include "contracts/main_result.h"
#include "contracts/search_response.h"

namespace sondrel::search {

// The merged response always has every list present.
contracts::SearchResponse mergeResponses(std::vector<contracts::SearchResponse> responses);

// "engine|title|url part", engine and title lower-cased; the url part is host (with port,
// without user information) and decoded path, or the URL text as it is when it has no host.
std::string resultDedupKey(const contracts::MainResult& result);

}  // namespace sondrel::search
