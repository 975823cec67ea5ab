// The program: read the command line, load the configuration, export the engine settings
// into the environment, build the search service and the handler, then serve until serving
// fails. Returns the exit status.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "config/config.h"

namespace sondrel::app {

int Main(std::span<char* const> argv);

// LOCAL_PORTED_ENGINES, BRAVE_API_KEY and BRAVE_ACCESS_TOKEN, each only when not empty: the
// planner and the engine registry read them while the service is built.
void exportEngineSettings(const config::Config& cfg);

// `url` without its user information ("user:password@"), for the log. A refused URL may not
// parse, so it is cut as text: everything after a leading "scheme://" or "//" (else from the
// start) up to the last "@" goes. That may take more than the user information, but never
// leaves part of it behind.
std::string withoutUserInfo(std::string_view url);

}  // namespace sondrel::app
