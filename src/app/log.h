// The process log: one line per call on standard error, prefixed with the local date and time
// (as in "2025/03/14 09:26:53 ").
#pragma once

#include <string_view>

namespace sondrel::app {

void logLine(std::string_view message);

}  // namespace sondrel::app
