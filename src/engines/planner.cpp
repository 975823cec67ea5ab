/*
 * Splits the engines of a search request into those run locally and those left to upstream. The
 * names come from the request or, if it lists none, from its categories through a fixed rule
 * table. Both the request's names and the ported set go through normalizeName, so the lookup in
 * plan() ignores case and outer spaces.
 */
#include "engines/planner.h"

#include <algorithm>
#include <array>
#include <boost/unordered/unordered_flat_set.hpp>
#include <utility>

#include "text/strings.h"

namespace sondrel::engines {
namespace {

struct CategoryRule {
  std::string_view category;
  std::array<std::string_view, 3> engines;  // "" pads short rows
};

// Entries must be lower case without outer spaces, because they are compared as they stand with
// the output of normalizeName.
constexpr std::array<CategoryRule, 3> kCategoryRules = {{
    {"general", {"wikipedia", "braveapi", "qwant"}},
    {"science", {"arxiv", "crossref", ""}},
    {"scientific publications", {"arxiv", "crossref", ""}},
}};

// Index = rank of the implied engines.
constexpr std::array<std::string_view, 5> kEngineOrder = {"wikipedia", "braveapi", "qwant", "arxiv",
                                                          "crossref"};

// A name outside the table gets rank 5, the table's size, and so sorts after the known ones;
// "qwant" gets 2.
std::size_t rankOf(std::string_view name) {
  return static_cast<std::size_t>(std::ranges::find(kEngineOrder, name) - kEngineOrder.begin());
}

std::string normalizeName(std::string_view name) {
  return std::string(text::trimSpace(text::toLower(name)));
}

bool hasRule(std::string_view category) {
  const std::string normal = normalizeName(category);
  return std::ranges::any_of(kCategoryRules,
                             [&](const CategoryRule& rule) { return rule.category == normal; });
}

// The categories, as the request wrote them, that no local rule covers.
std::vector<std::string> categoriesWithoutRule(const std::vector<std::string>& categories) {
  std::vector<std::string> left;
  for (const auto& category : categories) {
    // The category is kept in its original spelling; only the comparison in hasRule is normalized.
    if (!hasRule(category)) left.push_back(category);
  }
  return left;
}

}  // namespace

EnginePlan Planner::plan(const contracts::SearchRequest& request) const {
  std::vector<std::string> requested = request.engines.empty()
                                           ? inferFromCategories(request.categories)
                                           : normalizeList(request.engines);
  EnginePlan plan;
  for (auto& name : requested) {
    auto& list = portedSet_.contains(name) ? plan.local : plan.upstream;
    list.push_back(std::move(name));
  }
  // Categories go upstream only when they also chose the engines; an explicit engine list leaves
  // upstreamCategories empty.
  if (forwardCategories_ && request.engines.empty()) {
    plan.upstreamCategories = categoriesWithoutRule(request.categories);
  }
  return plan;
}

Planner newPlanner(const std::vector<std::string>& portedEngines, bool forwardCategories) {
  Planner::NameSet set;
  for (const auto& name : portedEngines) {
    std::string normal = normalizeName(name);
    // Blank names are dropped, so an empty string never counts as a ported engine.
    if (!normal.empty()) set.insert(std::move(normal));
  }
  return Planner(std::move(set), forwardCategories);
}

// Keeps the order of first appearance: " Qwant", "qwant", "" and "arXiv" become "qwant" and
// "arxiv".
std::vector<std::string> normalizeList(const std::vector<std::string>& names) {
  // A request may name tens of thousands of engines: repeats are found in a hash set, which
  // views the kept names (reserved up front, so they never move).
  std::vector<std::string> kept;
  kept.reserve(names.size());
  boost::unordered_flat_set<std::string_view> seen;
  seen.reserve(names.size());
  for (const auto& name : names) {
    std::string normal = normalizeName(name);
    if (normal.empty() || seen.contains(normal)) continue;
    kept.push_back(std::move(normal));
    // The view must be taken from the kept string, not from normal, which has been moved from and
    // ends with this pass.
    seen.insert(kept.back());
  }
  return kept;
}

// The order of the categories doesn't matter: "science" then "general" collects arxiv and crossref
// first, but the final sort puts wikipedia, braveapi and qwant ahead of them. An unknown category
// adds nothing.
std::vector<std::string> inferFromCategories(const std::vector<std::string>& categories) {
  std::vector<std::string> implied;
  for (const auto& category : categories) {
    std::string normal = normalizeName(category);
    for (const auto& rule : kCategoryRules) {
      if (rule.category != normal) continue;
      for (std::string_view engine : rule.engines) {
        if (!engine.empty() && std::ranges::find(implied, engine) == implied.end()) {
          implied.emplace_back(engine);
        }
      }
    }
  }
  sortByOrder(implied);
  return implied;
}

// The name is compared as given, so it must already be normalized: "arxiv" yields two categories,
// "arXiv" none.
std::vector<std::string> categoriesOf(std::string_view engine) {
  std::vector<std::string> categories;
  for (const auto& rule : kCategoryRules) {
    // "" pads the rows: it names no engine.
    if (!engine.empty() && std::ranges::find(rule.engines, engine) != rule.engines.end()) {
      categories.emplace_back(rule.category);
    }
  }
  return categories;
}

// Insertion sort with a strict comparison, so names of equal rank, such as two unknown ones, keep
// their order. Its cost grows with the square of the length, which suits the at most five names
// from inferFromCategories.
void sortByOrder(std::vector<std::string>& names) {
  for (std::size_t i = 1; i < names.size(); ++i) {
    for (std::size_t j = i; j > 0 && rankOf(names[j]) < rankOf(names[j - 1]); --j) {
      std::swap(names[j], names[j - 1]);
    }
  }
}

}  // namespace sondrel::engines
