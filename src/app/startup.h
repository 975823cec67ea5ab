// The program: read the command line, load the configuration, export the engine settings
// into the environment, build the search service and the handler, then serve until serving
// fails. Returns the exit status.
#pragma once

#include <span>

#include "config/config.h"

namespace sondrel::app {

int Main(std::span<char* const> argv);

// LOCAL_PORTED_ENGINES, BRAVE_API_KEY and BRAVE_ACCESS_TOKEN, each only when not empty: the
// planner and the engine registry read them while the service is built.
void exportEngineSettings(const config::Config& cfg);

}  // namespace sondrel::app
