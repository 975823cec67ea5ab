// Splits the engines a request asks for into local ones (run in this process) and upstream
// ones (sent to the upstream service).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/search_request.h"

namespace sondrel::engines {

// The engines of one search, each list in request order.
struct EnginePlan {
  std::vector<std::string> local;
  std::vector<std::string> upstream;
};

class Planner {
 public:
  using NameSet = std::set<std::string, std::less<>>;

  explicit Planner(NameSet portedSet) : portedSet_(std::move(portedSet)) {}

  // Reads the request's Engines and Categories and nothing else.
  EnginePlan plan(const contracts::SearchRequest& request) const;

  const NameSet& portedSet() const { return portedSet_; }

 private:
  NameSet portedSet_;  // lower-case, trimmed, non-empty
};

// A planner whose ported set holds the given names, lower-cased and trimmed.
Planner newPlanner(const std::vector<std::string>& portedEngines);

// Lower-cased, trimmed, empty names dropped, first occurrence kept.
std::vector<std::string> normalizeList(const std::vector<std::string>& names);

// The engines the categories imply, in rank order, each once.
std::vector<std::string> inferFromCategories(const std::vector<std::string>& categories);

// The categories that imply `engine`, in the order the planner tries them; none for an engine
// that no category implies.
std::vector<std::string> categoriesOf(std::string_view engine);

// Stable insertion sort by engine rank.
void sortByOrder(std::vector<std::string>& names);

}  // namespace sondrel::engines
