// The program: read the command line, load the configuration, build the server from it
// (server_assembly.h), then serve until serving fails. Returns the exit status.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace sondrel::app {

int Main(std::span<char* const> argv);

// `url` without its user information ("user:password@"), for the log. A refused URL may not
// parse, so it is cut as text: everything after a leading "scheme://" or "//" (else from the
// start) up to the last "@" goes. That may take more than the user information, but never
// leaves part of it behind.
std::string withoutUserInfo(std::string_view url);

}  // namespace sondrel::app
