// The process log: one line per call on standard error. As text (the default), the local date
// and time, the message, then the fields as key=value (as in
// "2025/03/14 09:26:53 access method=GET status=200"); as JSON, one object a line with "time",
// "msg" and the fields, for log shippers. The format is set once at start, before the server's
// threads run.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "config/config.h"

namespace sondrel::app {

// Elapsed time, written as seconds with microseconds.
struct Seconds {
  double value = 0;
};

inline Seconds secondsOf(std::chrono::nanoseconds d) {
  return {std::chrono::duration<double>(d).count()};
}

struct LogField {
  std::string_view key;
  std::variant<std::string_view, std::int64_t, Seconds> value;
};

void setLogFormat(config::LogFormat format);

void logLine(std::string_view message);
// A message with fields; text values are quoted (%q) where they hold a blank, a quote or a
// character that is not printable.
void logEvent(std::string_view message, std::span<const LogField> fields);
inline void logEvent(std::string_view message, std::initializer_list<LogField> fields) {
  logEvent(message, std::span(fields.begin(), fields.size()));
}

// The line as logEvent writes it at `when` (seconds and microseconds since the epoch).
std::string formatLogLine(config::LogFormat format, std::int64_t when, std::int64_t micros,
                          std::string_view message, std::span<const LogField> fields);

}  // namespace sondrel::app
