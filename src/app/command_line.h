// The command line: -config PATH (also -config=PATH, --config PATH, --config=PATH),
// -check-config, -version, -h or -help. An argument after the options is refused.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace sondrel::app {

struct CommandLine {
  enum class Action { serve, checkConfig, help, version, usageError };
  Action action = Action::serve;
  std::string configPath = "config.toml";
  bool configGiven = false;  // configPath came from -config
  std::string complaint;     // for usageError
};

// `args` without the program name.
CommandLine parseCommandLine(std::span<const std::string_view> args);

// The usage text, ending in a line feed.
std::string usageText();

}  // namespace sondrel::app
