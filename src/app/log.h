// The process log: one line per call on standard error, prefixed with the local date and time
// ("2006/01/02 15:04:05 ").
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace sondrel::app {

void logLine(std::string_view message);

// The line as logLine writes it at `when`, line feed included.
std::string formatLogLine(std::time_t when, std::string_view message);

}  // namespace sondrel::app
