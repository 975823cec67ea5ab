#include "app/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace sondrel::app {
namespace {

// A refused URL is often one that does not parse, so every case here must lose its user
// information even when it is malformed; losing more than that is allowed.
TEST(WithoutUserInfoTest, NoPartOfTheUserInformationIsLeft) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://up.example/", "http://up.example/"},
      {"", ""},
      {"http://user:secret@up example/", "http://up example/"},
      {"HTTPS://user@up.example:8080/base", "HTTPS://up.example:8080/base"},
      {"http://user:p@ss@up.example/", "http://up.example/"},
      {"http://user:pa/ss@up.example/", "http://up.example/"},
      {"http://user:pa?s#s@up.example", "http://up.example"},
      {"//user:secret@up.example", "//up.example"},
      {"user:secret@up.example", "up.example"},
      {"user:pa//ss@up.example", "up.example"},
      {" http://user:secret@up.example", "up.example"},
      {"http://up.example/path?mail=a@b", "http://b"},  // more than needed, never less
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(withoutUserInfo(url), want) << url;
}

}  // namespace
}  // namespace sondrel::app
