#include <gtest/gtest.h>

#include "engines/factory.h"

namespace sondrel::engines {
namespace {

TEST(RegistryTest, EveryRowIsKeyedByItsEngineName) {
  const Registry registry = NewDefaultPortedEngines(nullptr);
  for (const auto& [key, engine] : registry) {
    ASSERT_NE(engine, nullptr) << key;
    EXPECT_EQ(engine->Name(), key);
  }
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
