/*
 * Checks plainTarget against a table of URLs: an accepted one must yield exactly the listed parts,
 * and a refused one yields nullopt.
 */
#include "net/plain_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sondrel::net {
namespace {

// Only URLs that mean one thing to both clients are taken; curl gets the rest.
TEST(PlainTargetTest, TakesLiteralAddressesAndLeavesTheRestToCurl) {
  struct Case {
    std::string url;
    std::optional<PlainTarget> expected;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8888/search?q=a",
       PlainTarget{"127.0.0.1", 8888, "127.0.0.1:8888", "/search?q=a", "127.0.0.1:8888"}},
      {"http://127.0.0.1", PlainTarget{"127.0.0.1", 80, "127.0.0.1", "/", "127.0.0.1:80"}},
      {"http://127.0.0.1:80?x", PlainTarget{"127.0.0.1", 80, "127.0.0.1", "/?x", "127.0.0.1:80"}},
      {"http://[::1]:9/a/../b", PlainTarget{"::1", 9, "[::1]:9", "/a/../b", "[::1]:9"}},
      {"http://localhost:5/", PlainTarget{"localhost", 5, "localhost:5", "/", "localhost:5"}},
      {"https://127.0.0.1/", std::nullopt},
      {"HTTP://127.0.0.1/", std::nullopt},
      {"http://example.com/", std::nullopt},
      {"http://127.1/", std::nullopt},
      {"http://user:pw@127.0.0.1/", std::nullopt},
      {"http:///127.0.0.1/", std::nullopt},
      {"http://127.0.0.1:/", std::nullopt},
      {"http://127.0.0.1:0/", std::nullopt},
      {"http://127.0.0.1:65536/", std::nullopt},
      {"http://127.0.0.1:+80/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://[::1]x/", std::nullopt},
      {"http://127.0.0.1/a b", std::nullopt},
      {"http://127.0.0.1/a#frag", std::nullopt},
      {"http://127.0.0.1/\xc3\xa9", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plainTarget(c.url), c.expected) << c.url;
  }
}

}  // namespace
}  // namespace sondrel::net
