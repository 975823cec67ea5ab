/*
 * Runs parseCommandLine over tables of argument lists and compares the action, the configuration
 * path or the complaint it returns, then looks for two phrases in usageText. One table holds lists
 * that parse, the other lists that end in usageError. Each row runs under a SCOPED_TRACE of its
 * arguments, so a failed check names the row it came from. The parser gets only the arguments
 * themselves: an empty list is a valid command line that means serve.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace sondrel::app {
namespace {

using Action = CommandLine::Action;

TEST(CommandLineTest, ReadsTheOptionsInEveryUsualForm) {
  struct Case {
    std::vector<std::string_view> args;
    Action action;
    std::string configPath;
    // Rows that leave this out expect the path to have come from the arguments; false goes with
    // the default path.
    bool configGiven = true;
  };
  // An empty value still counts as given: "-config=" yields "" and not the default. The word after
  // "-config" is its value even when it starts with a dash, and the last of two values wins. Help
  // ends the parse, so the unknown option after it raises no complaint.
  const Case cases[] = {
      {{}, Action::serve, "config.toml", false},
      {{"-config", "a.toml"}, Action::serve, "a.toml"},
      {{"-config=a.toml"}, Action::serve, "a.toml"},
      {{"--config", "a.toml"}, Action::serve, "a.toml"},
      {{"--config=a.toml"}, Action::serve, "a.toml"},
      {{"-config="}, Action::serve, ""},
      {{"-config", "-odd.toml"}, Action::serve, "-odd.toml"},
      {{"-config", "a.toml", "-config", "b.toml"}, Action::serve, "b.toml"},
      {{"-config", "a.toml", "--"}, Action::serve, "a.toml"},
      {{"-check-config"}, Action::checkConfig, "config.toml", false},
      {{"--check-config", "-config", "a.toml"}, Action::checkConfig, "a.toml"},
      {{"-h"}, Action::help, "config.toml", false},
      {{"-help"}, Action::help, "config.toml", false},
      {{"--help", "-bogus"}, Action::help, "config.toml", false},
      {{"--version"}, Action::version, "config.toml", false},
      {{"-check-config", "-version"}, Action::version, "config.toml", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CommandLine parsed = parseCommandLine(c.args);
    EXPECT_EQ(parsed.action, c.action) << parsed.complaint;
    EXPECT_EQ(parsed.configPath, c.configPath);
    EXPECT_EQ(parsed.configGiven, c.configGiven);
  }
}

TEST(CommandLineTest, ComplainsAboutUnknownOptionsMissingValuesAndArguments) {
  const std::string hint = " (a configuration file is given as -config PATH)";
  struct Case {
    std::vector<std::string_view> args;
    std::string complaint;
  };
  // Complaints spell an option with one dash however it was typed: "--port=1" is reported as
  // "-port", without its value. Bad syntax is quoted as it came.
  const Case cases[] = {
      {{"-bogus"}, "unknown option: -bogus"},
      {{"--port=1"}, "unknown option: -port"},
      {{"-config"}, "option needs a value: -config"},
      {{"---config", "a"}, "bad option syntax: ---config"},
      {{"-=x"}, "bad option syntax: -=x"},
      {{"--version=yes"}, "option takes no value: -version"},
      {{"-check-config=no"}, "option takes no value: -check-config"},
      // The options end at the first other argument, at "-" and after "--"; the server takes
      // no arguments, and a configuration file given as one must not be passed over.
      {{"my.toml"}, "unexpected argument: my.toml" + hint},
      {{"-config", "a.toml", "rest", "-bogus"}, "unexpected argument: rest" + hint},
      {{"-", "-config", "a.toml"}, "unexpected argument: -" + hint},
      {{"--", "-bogus"}, "unexpected argument: -bogus" + hint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CommandLine parsed = parseCommandLine(c.args);
    EXPECT_EQ(parsed.action, Action::usageError);
    EXPECT_EQ(parsed.complaint, c.complaint);
  }
}

TEST(CommandLineTest, UsageShowsTheOptionItsHelpAndItsDefault) {
  const std::string usage = usageText();
  // Only fragments are checked, so the rest of the usage text can be reworded freely.
  EXPECT_NE(usage.find("-config"), std::string::npos);
  EXPECT_NE(usage.find("path to config.toml (default \"config.toml\")"), std::string::npos);
}

}  // namespace
}  // namespace sondrel::app
