// The log line's two forms: text for people, JSON for log shippers.
#include "app/log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "json/reader.h"

namespace sondrel::app {
namespace {

using config::LogFormat;

// 2025-03-14 09:26:53 UTC and 123 µs, shown in UTC.
constexpr std::int64_t kWhen = 1741944413;

// Pins the process to UTC for each test, so the expected times hold on a machine in any zone.
class LogLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = ::getenv("TZ");
    // Copied at once, since the setenv below may invalidate the pointer that getenv returned.
    if (tz != nullptr) savedTZ_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    // A variable that was unset is removed again, which differs from setting it to an empty
    // string. The tzset afterwards makes the C library take up the restored zone.
    if (savedTZ_) {
      ::setenv("TZ", savedTZ_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // Empty when TZ was not set before the test.
  std::optional<std::string> savedTZ_;
};

TEST_F(LogLineTest, TextQuotesTheValuesThatWouldOtherwiseReadAsMoreFields) {
  struct Case {
    LogField field;
    std::string written;
  };
  // A space, a quote, an equals sign or a line feed brings quotes, and so does an empty value,
  // which would otherwise leave nothing after the "=". A plain path stays bare. Seconds are
  // written with six decimals: 0.0125 becomes 0.012500.
  const Case cases[] = {
      {{"path", std::string_view("/search")}, "path=/search"},
      {{"reason", std::string_view("every request answered")},
       R"(reason="every request answered")"},
      {{"error", std::string_view("status=500 body=\"x\"")}, R"(error="status=500 body=\"x\"")"},
      {{"client", std::string_view("")}, R"(client="")"},
      {{"path", std::string_view("/a\nb")}, R"(path="/a\nb")"},
      {{"status", std::int64_t{503}}, "status=503"},
      {{"duration", Seconds{0.0125}}, "duration=0.012500"},
  };
  for (const Case& c : cases) {
    // The field is passed as a sequence of one. The text form shows whole seconds, so the 123 µs
    // do not appear.
    EXPECT_EQ(formatLogLine(LogFormat::text, kWhen, 123, "access", {&c.field, 1}),
              "2025/03/14 09:26:53 access " + c.written + "\n");
  }
}

TEST_F(LogLineTest, JSONIsOneObjectALineWithTimeMessageAndFields) {
  const LogField fields[] = {{"path", std::string_view("/search\"</script>")},
                             {"status", std::int64_t{500}},
                             {"duration", Seconds{1.5}}};
  const std::string line = formatLogLine(LogFormat::json, kWhen, 123, "internal error", fields);
  ASSERT_TRUE(line.ends_with("}\n"));
  // The first line feed is also the last character, so a shipper that splits on lines gets the
  // object whole.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  auto value = json::read(line, json::NumberMode::float64);
  ASSERT_TRUE(value) << value.error().message() << line;
  const json::Object& object = *value->value.getObject();
  // The microseconds are padded to six digits: 123 is written .000123.
  EXPECT_EQ(*object.find("time")->getString(), "2025-03-14T09:26:53.000123+00:00");
  EXPECT_EQ(*object.find("msg")->getString(), "internal error");
  EXPECT_EQ(*object.find("path")->getString(), "/search\"</script>");
  EXPECT_EQ(*object.find("duration")->getDouble(), 1.5);
  // The reader was asked for float64 numbers, so even an integer field is read back as a double.
  EXPECT_EQ(*object.find("status")->getDouble(), 500);
}

}  // namespace
}  // namespace sondrel::app
