/*
 * Turns the arguments into one action with its configuration path in a single pass from left to
 * right. Help and errors return at once, while the version and check options only set flags that
 * are weighed after the loop. Nothing is printed here: a usage error carries its complaint back to
 * the caller.
 */
#include "app/command_line.h"

#include <optional>

namespace sondrel::app {
namespace {

// Starts from a fresh CommandLine, so a path read earlier is dropped.
CommandLine only(CommandLine::Action action, std::string complaint = {}) {
  CommandLine result;
  result.action = action;
  result.complaint = std::move(complaint);
  return result;
}

CommandLine complain(std::string complaint) {
  return only(CommandLine::Action::usageError, std::move(complaint));
}

}  // namespace

CommandLine parseCommandLine(std::span<const std::string_view> args) {
  CommandLine result;
  bool version = false;
  bool check = false;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // "-" and the first argument that is not an option end the options; "--" is dropped.
    if (arg.size() < 2 || arg[0] != '-') break;
    const std::size_t dashes = arg[1] == '-' ? 2 : 1;
    // Only "--" itself gets here, since a lone "-" has already ended the loop.
    if (arg.size() == dashes) {
      ++i;
      break;
    }
    std::string_view name = arg.substr(dashes);
    if (name[0] == '-' || name[0] == '=') return complain("bad option syntax: " + std::string(arg));
    std::optional<std::string_view> value;
    // The first "=" splits the option: "--config=a=b" gives the name "config" and the value "a=b".
    if (const auto equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    // Wins over options before it and leaves the rest unread, mistakes included.
    if (name == "h" || name == "help") return only(CommandLine::Action::help);
    if (name == "config") {
      if (!value) {
        if (i + 1 == args.size()) return complain("option needs a value: -config");
        // The next argument is taken whatever it looks like: "-config -version" sets the path to
        // "-version". When -config is repeated, the last path stays.
        value = args[++i];
      }
      result.configPath = *value;
      result.configGiven = true;
    } else if (name == "version" || name == "check-config") {
      if (value) return complain("option takes no value: -" + std::string(name));
      (name == "version" ? version : check) = true;
    } else {
      return complain("unknown option: -" + std::string(name));
    }
  }
  // The server takes no arguments: a path here is most often a configuration file given
  // without -config, which would otherwise be passed over without a word.
  if (i < args.size()) {
    return complain("unexpected argument: " + std::string(args[i]) +
                    " (a configuration file is given as -config PATH)");
  }
  if (check) result.action = CommandLine::Action::checkConfig;
  // Set last, so -version wins over -check-config in either order.
  if (version) result.action = CommandLine::Action::version;
  return result;
}

std::string usageText() {
  return "Usage: sondreld [options]\n"
         "\n"
         "Options:\n"
         "  -config path   path to config.toml (default \"config.toml\")\n"
         "  -check-config  load the configuration as the server would, print the settings and\n"
         "                 the warnings, and exit: 0 when the server would start, 1 when not\n"
         "  -version       print the version and exit\n"
         "  -h, -help      print this help and exit\n";
}

}  // namespace sondrel::app
