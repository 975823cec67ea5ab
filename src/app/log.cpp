/*
 * Builds each log line as one string and hands it to standard error in a single write. logLine
 * forwards to logEvent with no fields; logEvent reads the clock, splits it into seconds and
 * microseconds and passes them with the shared format to formatLogLine. That function takes format
 * and time as arguments, so its result is repeatable within one time zone. setLogFormat must run
 * before other threads log, since the format is a plain variable without synchronisation.
 */
#include "app/log.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "json/writer.h"
#include "text/quote.h"

namespace sondrel::app {
namespace {

// Written before the loops start and only read afterwards.
config::LogFormat gFormat = config::LogFormat::text;

// Six fixed decimals in both formats, so 0.0125 s reads 0.012500, and JSON gets it as a bare
// number.
std::string formatSeconds(Seconds s) {
  char digits[32];
  const auto end =
      std::to_chars(std::begin(digits), std::end(digits), s.value, std::chars_format::fixed, 6).ptr;
  return std::string(digits, end);
}

// An equals sign forces quotes so that a reader can split the key=value pairs, and an empty value
// gets them to stay visible. Bytes from 0x7f up count as unprintable, so UTF-8 text beyond ASCII
// is quoted too.
bool needsQuotes(std::string_view s) {
  if (s.empty()) return true;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == '"' || u == '\\' || u == '=' || u >= 0x7f) return true;
  }
  return false;
}

void appendText(const LogField& field, std::string& line) {
  line.append(" ").append(field.key).append("=");
  if (const auto* s = std::get_if<std::string_view>(&field.value)) {
    line.append(needsQuotes(*s) ? text::quote(*s) : std::string(*s));
  } else if (const auto* i = std::get_if<std::int64_t>(&field.value)) {
    line.append(std::to_string(*i));
  } else {
    line.append(formatSeconds(std::get<Seconds>(field.value)));
  }
}

// The leading comma is right even for the first field, because formatLogLine has already written
// time and msg.
void appendJSON(const LogField& field, std::string& line) {
  line.append(",");
  json::writeString(field.key, line);
  line.append(":");
  if (const auto* s = std::get_if<std::string_view>(&field.value)) {
    json::writeString(*s, line);
  } else if (const auto* i = std::get_if<std::int64_t>(&field.value)) {
    json::writeInt(*i, line);
  } else {
    line.append(formatSeconds(std::get<Seconds>(field.value)));
  }
}

}  // namespace

void setLogFormat(config::LogFormat format) { gFormat = format; }

std::string formatLogLine(config::LogFormat format, std::int64_t when, std::int64_t micros,
                          std::string_view message, std::span<const LogField> fields) {
  std::tm local{};
  const auto seconds = static_cast<std::time_t>(when);
  localtime_r(&seconds, &local);
  char stamp[64];
  std::string line;
  if (format == config::LogFormat::text) {
    line.append(stamp, std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local));
    line.append(message);
    for (const LogField& field : fields) appendText(field, line);
  } else {
    // RFC 3339 with microseconds and the local offset, as "2025-03-14T09:26:53.000123+0100"
    // would be, with the colon in the offset that the format asks for.
    std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    n += static_cast<std::size_t>(
        std::snprintf(stamp + n, sizeof stamp - n, ".%06lld", static_cast<long long>(micros)));
    char zone[8];
    std::strftime(zone, sizeof zone, "%z", &local);
    // %z gives five characters such as +0100: the first three, a colon and the rest make +01:00.
    line.append("{\"time\":\"").append(stamp, n).append(zone, 3).append(":").append(zone + 3);
    line.append("\",\"msg\":");
    json::writeString(message, line);
    for (const LogField& field : fields) appendJSON(field, line);
    line.append("}");
  }
  line.append("\n");
  return line;
}

void logEvent(std::string_view message, std::span<const LogField> fields) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  const std::string line =
      formatLogLine(gFormat, micros / 1000000, micros % 1000000, message, fields);
  // One write per line, so that lines never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void logLine(std::string_view message) { logEvent(message, std::span<const LogField>()); }

}  // namespace sondrel::app
