/*
 * Checks that the default registry holds five non-null engines, stored under the names they
 * report, and that joinURL leaves a single slash between base and path.
 */
#include <gtest/gtest.h>

#include "engines/factory.h"

namespace sondrel::engines {
namespace {

// The rows exist whatever the settings say (a missing Brave key is the engine's to report).
TEST(RegistryTest, FiveRowsKeyedByTheirEngineNames) {
  const Registry registry = newDefaultPortedEngines(nullptr, {}, {});

  std::vector<std::string> keys;
  for (const auto& [name, engine] : registry) {
    keys.push_back(name);
    ASSERT_NE(engine, nullptr) << name;
    EXPECT_EQ(engine->name(), name);
  }
  // The exact comparison covers iteration order too: the names must come out sorted, and a new
  // engine must be added to this list.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"arxiv", "braveapi", "crossref", "qwant", "wikipedia"}));
  EXPECT_EQ(registry.find("no-such-engine"), registry.end());
}

TEST(JoinURLTest, ExactlyOneSlashBetween) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"https://h", "/p", "https://h/p"},
      {"https://h/", "/p", "https://h/p"},
      {"https://h/base//", "/p/q", "https://h/base/p/q"},
      {"https://h", "p", "https://h/p"},
  };
  for (const auto& [base, path, url] : cases) EXPECT_EQ(joinURL(base, path), url) << url;
}

}  // namespace
}  // namespace sondrel::engines
