/*
 * Checks parseDouble against strtod, by value and by sign, on chosen edge cases and on 200,000
 * generated decimals. Text that is not a complete decimal number must give nullopt instead.
 */
#include "json/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

namespace sondrel::json {
namespace {

// The nearest double, as the C library reads the same text.
double nearest(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// The sign is compared separately because -0.0 == 0.0 holds. Out-of-range text is no failure here:
// strtod gives infinity for "1e400" and zero for "1e-400", and parseDouble must do likewise.
void expectSameDouble(const std::string& text) {
  const std::optional<double> d = parseDouble(text);
  ASSERT_TRUE(d.has_value()) << text;
  const double want = nearest(text);
  EXPECT_EQ(*d, want) << text;
  EXPECT_EQ(std::signbit(*d), std::signbit(want)) << text;
}

TEST(ParseDouble, ReadsTheNearestDouble) {
  for (const char* text : {"0",
                           "-0",
                           "0.0",
                           "-0.000",
                           "29.25",
                           "-3",
                           "007",
                           "0.1",
                           "0.3",
                           "1.7976931348623157e308",
                           "4.9e-324",
                           "1e400",
                           "-1e400",
                           "1e-400",
                           "123456789012345678901234567890",
                           "9007199254740993",
                           "900719925474099.3",
                           "0.0000000000000000000001",
                           "0.00000000000000000000001",
                           "2.2250738585072014e-308",
                           "1.",
                           "1.e5",
                           "1E5",
                           "-1.5e-3"}) {
    expectSameDouble(text);
  }
  // Decimals of up to 20 digits, the point anywhere: the short and the full parse meet at
  // 2^53 and at 22 fraction digits.
  std::mt19937_64 random(20261221);
  // The fixed seed makes every run try the same texts, so a failure can be repeated.
  for (int i = 0; i < 200000; ++i) {
    std::string digits(1 + random() % 20, '0');
    for (char& d : digits) d = static_cast<char>('0' + random() % 10);
    // Zero stands for no point at all, since text starting with a point is refused. Otherwise
    // digits stand on both sides: "1234" with point 2 becomes "12.34".
    const std::size_t point = random() % digits.size();
    std::string text = random() % 2 ? "-" : "";
    text += point == 0 ? digits : digits.substr(0, point) + "." + digits.substr(point);
    expectSameDouble(text);
  }
}

// strtod is no reference here: it would accept "inf", "+1", ".5", " 1" and "0x10", and read just
// the front of "1x".
TEST(ParseDouble, RefusesWhatIsNoDecimalNumber) {
  for (const char* text :
       {"", "-", ".5", "-.5", "inf", "nan", "+1", "1.2.3", "1x", "1e", " 1", "1 ", "0x10", "--1"}) {
    EXPECT_EQ(parseDouble(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace sondrel::json
