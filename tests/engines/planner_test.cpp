/*
 * Checks how a search request is divided between engines that run locally and engines left to the
 * upstream. A planner is built from a list of ported names; plan() takes the engines named in the
 * request, or those its categories imply, and puts each on the local side if it is in the ported
 * set and on the upstream side if not. The ranking and the category lookup behind that are also
 * tested on their own.
 */
#include "engines/planner.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sondrel::engines {
namespace {

using Strings = std::vector<std::string>;

// This order differs from the rank order, in which braveapi and qwant come before arxiv and
// crossref, so a plan that merely copied the list would fail.
const Strings kDefaults = {"wikipedia", "arxiv", "crossref", "braveapi", "qwant"};

// Copies the names out, so that they outlive the temporary planner the test passes in.
Strings ported(const Planner& planner) {
  return Strings(planner.portedSet().begin(), planner.portedSet().end());
}

Strings sorted(Strings names) {
  std::ranges::sort(names);
  return names;
}

TEST(NewPlannerTest, PortedSetHoldsTheNamesNormalised) {
  // The planner takes the list as given: an empty one ports nothing (the configuration
  // supplies the built-in list in its place).
  const std::vector<std::pair<Strings, Strings>> cases = {
      {{}, {}},
      {{"", " "}, {}},
      {{" Wikipedia ", "ARXIV", "wikipedia"}, {"wikipedia", "arxiv"}},
      {{"custom"}, {"custom"}},
      {kDefaults, kDefaults},
  };
  // The set yields its names alphabetically, not in the order given, hence the sorted expectation:
  // wikipedia and arxiv come back as arxiv, wikipedia.
  for (const auto& [names, want] : cases) {
    EXPECT_EQ(ported(newPlanner(names)), sorted(want)) << ::testing::PrintToString(names);
  }
}

TEST(PlannerTest, SplitsRequestedOrImpliedEngines) {
  struct Case {
    std::string name;
    Strings portedSet;
    Strings engines;
    Strings categories;
    Strings local;
    Strings upstream;
  };
  // In the first case " Qwant" and "qwant" become one name, the empty string is dropped, and
  // webone goes upstream because it is not ported; the category adds nothing, since engines were
  // named. The doubled space in "scientific  publications" makes it an unknown category, as inner
  // spaces are not collapsed.
  const std::vector<Case> cases = {
      {"named engines are normalised and deduplicated",
       kDefaults,
       {" Qwant", "qwant", "", "Webone", "arxiv"},
       {"general"},
       {"qwant", "arxiv"},
       {"webone"}},
      {"engines that normalise to nothing do not fall back to categories",
       kDefaults,
       {" "},
       {"general"},
       {},
       {}},
      {"categories imply engines in rank order",
       kDefaults,
       {},
       {"Science ", "general", "science"},
       {"wikipedia", "braveapi", "qwant", "arxiv", "crossref"},
       {}},
      {"unknown categories imply nothing",
       kDefaults,
       {},
       {"images", "videos", "scientific  publications"},
       {},
       {}},
      {"scientific publications",
       kDefaults,
       {},
       {"Scientific Publications"},
       {"arxiv", "crossref"},
       {}},
      {"implied engines outside the ported set go upstream",
       {"Wikipedia"},
       {},
       {"general"},
       {"wikipedia"},
       {"braveapi", "qwant"}},
  };
  for (const auto& c : cases) {
    contracts::SearchRequest req;
    req.engines = c.engines;
    req.categories = c.categories;
    const EnginePlan plan = newPlanner(c.portedSet).plan(req);
    EXPECT_EQ(plan.local, c.local) << c.name;
    EXPECT_EQ(plan.upstream, c.upstream) << c.name;
  }
}

TEST(SortByOrderTest, OrdersByRankKeepingTies) {
  // zeta and alpha have no rank. They go after the ranked names and keep their input order, where
  // an alphabetical tie-break would swap them.
  Strings names = {"crossref", "qwant", "zeta", "wikipedia", "alpha", "arxiv", "braveapi"};
  sortByOrder(names);
  EXPECT_EQ(names,
            (Strings{"wikipedia", "braveapi", "qwant", "arxiv", "crossref", "zeta", "alpha"}));
}

TEST(CategoriesOfTest, TheCategoriesThatImplyAnEngine) {
  const std::pair<const char*, Strings> cases[] = {
      {"wikipedia", {"general"}},
      {"qwant", {"general"}},
      {"arxiv", {"science", "scientific publications"}},
      {"crossref", {"science", "scientific publications"}},
      {"other", {}},
      {"", {}},
  };
  // An unknown or empty engine name gives an empty list, not an error.
  for (const auto& [engine, want] : cases) EXPECT_EQ(categoriesOf(engine), want) << engine;
}

}  // namespace
}  // namespace sondrel::engines
