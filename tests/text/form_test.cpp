#include "text/form.h"

#include <gtest/gtest.h>

namespace sondrel::text {
namespace {

TEST(Form, QueryEscape) {
  EXPECT_EQ(queryEscape("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(queryEscape("a b&c=d/é+%"), "a+b%26c%3Dd%2F%C3%A9%2B%25");
  EXPECT_EQ(queryEscape(std::string_view("\x00\xff", 2)), "%00%FF");
  // Every printable ASCII byte that is neither letter nor digit.
  EXPECT_EQ(
      queryEscape(" !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"),
      "+%21%22%23%24%25%26%27%28%29%2A%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~");
}

TEST(Form, EncodeSortsKeysBytewiseAndKeepsRepeatedKeysInOrder) {
  EXPECT_EQ(encodeForm({}), "");
  EXPECT_EQ(encodeForm({{"q", "a b"}, {"Z", "1"}, {"format", "json"}, {"q", "second"}, {"a", ""}}),
            "Z=1&a=&format=json&q=a+b&q=second");
}
}  // namespace
}  // namespace sondrel::text
