#include "text/form.h"

#include <gtest/gtest.h>

namespace sondrel::text {
namespace {

TEST(Form, QueryEscape) {
  EXPECT_EQ(queryEscape("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(queryEscape("a b&c=d/é+%"), "a+b%26c%3Dd%2F%C3%A9%2B%25");
  EXPECT_EQ(queryEscape(std::string_view("\x00\xff", 2)), "%00%FF");
}

TEST(Form, EncodeSortsKeysBytewiseAndKeepsRepeatedKeysInOrder) {
  EXPECT_EQ(encodeForm({}), "");
  EXPECT_EQ(encodeForm({{"q", "a b"}, {"Z", "1"}, {"format", "json"}, {"q", "second"}, {"a", ""}}),
            "Z=1&a=&format=json&q=a+b&q=second");
}
}  // namespace
}  // namespace sondrel::text
