#include "app/log.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace sondrel::app {
namespace {

std::string formatLogLine(std::time_t when, std::string_view message) {
  std::tm local{};
  localtime_r(&when, &local);
  char prefix[32];
  const std::size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(prefix, n);
  line.append(message).append("\n");
  return line;
}

}  // namespace

void logLine(std::string_view message) {
  const std::string line = formatLogLine(std::time(nullptr), message);
  // One write per line, so that lines never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace sondrel::app
