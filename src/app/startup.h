// The program: read the command line, load the configuration, build the server from it
// (server_assembly.h), then serve until a stop signal (stop_signals.h) or until serving fails;
// or, with -check-config, stop short of opening the port and report. Returns the exit status.
#pragma once

#include <span>

namespace sondrel::app {

int main(std::span<char* const> argv);

}  // namespace sondrel::app
