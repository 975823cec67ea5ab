// Splits the engines a request asks for into local ones (run in this process) and upstream
// ones (sent to the upstream service).
#pragma once

#include <functional>
#include <optional>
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
  // Set when the categories that no local rule covers go to the upstream, which picks its own
  // engines for them: the upstream is sent these in place of the request's categories, and is
  // asked for them even when `upstream` is empty.
  std::optional<std::vector<std::string>> upstreamCategories;
};

class Planner {
 public:
  using NameSet = std::set<std::string, std::less<>>;

  // With `forwardCategories`, a request that names no engines forwards its categories without a
  // local rule (see EnginePlan::upstreamCategories).
  explicit Planner(NameSet portedSet, bool forwardCategories = false)
      : portedSet_(std::move(portedSet)), forwardCategories_(forwardCategories) {}

  // Reads the request's Engines and Categories and nothing else.
  EnginePlan plan(const contracts::SearchRequest& request) const;

  const NameSet& portedSet() const { return portedSet_; }

 private:
  NameSet portedSet_;  // lower-case, trimmed, non-empty
  bool forwardCategories_;
};

// A planner whose ported set holds the given names, lower-cased and trimmed.
Planner newPlanner(const std::vector<std::string>& portedEngines, bool forwardCategories = false);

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
