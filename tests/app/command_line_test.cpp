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
  };
  const Case cases[] = {
      {{}, Action::serve, "config.toml"},
      {{"-config", "a.toml"}, Action::serve, "a.toml"},
      {{"-config=a.toml"}, Action::serve, "a.toml"},
      {{"--config", "a.toml"}, Action::serve, "a.toml"},
      {{"--config=a.toml"}, Action::serve, "a.toml"},
      {{"-config="}, Action::serve, ""},
      {{"-config", "-odd.toml"}, Action::serve, "-odd.toml"},
      {{"-config", "a.toml", "-config", "b.toml"}, Action::serve, "b.toml"},
      // The options end at the first other argument, at "-" and after "--".
      {{"extra", "-config", "a.toml"}, Action::serve, "config.toml"},
      {{"-", "-config", "a.toml"}, Action::serve, "config.toml"},
      {{"--", "-bogus"}, Action::serve, "config.toml"},
      {{"-config", "a.toml", "rest", "-bogus"}, Action::serve, "a.toml"},
      {{"-h"}, Action::help, "config.toml"},
      {{"-help"}, Action::help, "config.toml"},
      {{"--help", "-bogus"}, Action::help, "config.toml"},
      {{"--version"}, Action::version, "config.toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CommandLine parsed = parseCommandLine(c.args);
    EXPECT_EQ(parsed.action, c.action) << parsed.complaint;
    EXPECT_EQ(parsed.configPath, c.configPath);
  }
}

TEST(CommandLineTest, ComplainsAboutUnknownOptionsAndMissingValues) {
  struct Case {
    std::vector<std::string_view> args;
    std::string complaint;
  };
  const Case cases[] = {
      {{"-bogus"}, "unknown option: -bogus"},
      {{"--port=1"}, "unknown option: -port"},
      {{"-config"}, "option needs a value: -config"},
      {{"---config", "a"}, "bad option syntax: ---config"},
      {{"-=x"}, "bad option syntax: -=x"},
      {{"--version=yes"}, "option takes no value: -version"},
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
  EXPECT_NE(usage.find("-config"), std::string::npos);
  EXPECT_NE(usage.find("path to config.toml (default \"config.toml\")"), std::string::npos);
}

}  // namespace
}  // namespace sondrel::app
