// Folds the responses of one search into one, dropping repeated results, answers,
// corrections and suggestions (the first occurrence wins; nothing is reordered).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "contracts/main_result.h"
#include "contracts/search_response.h"

namespace sondrel::search {

// The merged response always has every list present.
contracts::SearchResponse mergeResponses(std::vector<contracts::SearchResponse> responses);

// A result repeats one before it when both come from the same engine with the same title
// (each compared lower-cased) and the same URL key: the host (with port, without user
// information) and decoded path, or the URL text as it is when it has no host.
std::string resultURLKey(std::string_view url);

}  // namespace sondrel::search
