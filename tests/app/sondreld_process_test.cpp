// The built program as a process: its command line, its start-up and fatal log lines, its
// exit statuses, and serving with the configuration it was given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "support/mock_http_server.h"
#include "support/one_cpu.h"
#include "support/raw_http_client.h"
#include "support/server_process.h"

extern char** environ;

namespace sondrel::app {
namespace {

using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;

constexpr int kWaitMs = 10000;

// The messages of stderr's log lines, each line checked for its "YYYY/MM/DD HH:MM:SS " prefix.
std::vector<std::string> logMessages(std::string_view text) {
  std::vector<std::string> messages;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string line(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::tm when{};
    const char* rest = ::strptime(line.c_str(), "%Y/%m/%d %H:%M:%S ", &when);
    EXPECT_TRUE(rest != nullptr && rest == line.c_str() + 20) << "not a log line: " << line;
    messages.emplace_back(rest != nullptr ? rest : line.c_str());
  }
  return messages;
}

// The built binary with stdout and stderr on pipes, in an environment without the
// configuration variables, so that only the test's settings count.
class Sondreld {
 public:
  explicit Sondreld(const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    std::vector<std::string> argv{SONDREL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!isConfigVariable(*e)) envp.emplace_back(*e);
    }
    const int spawned = posix_spawn(&pid_, SONDREL_BINARY, &actions, nullptr, pointers(argv).data(),
                                    pointers(envp).data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (spawned != 0) throw std::runtime_error("posix_spawn failed");
  }

  ~Sondreld() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // The next line on stderr, without its line feed.
  std::optional<std::string> nextLogLine() {
    std::size_t end;
    while ((end = err_text_.find('\n')) == std::string::npos) {
      if (!readSome(err_, err_text_)) return std::nullopt;
    }
    std::string line = err_text_.substr(0, end);
    err_text_.erase(0, end + 1);
    return line;
  }

  struct Exit {
    int status = -1;
    std::string out;
    std::string err;
  };

  // Reads both streams to their end, then reaps the process.
  Exit waitForExit() {
    Exit exit;
    while (readSome(out_, exit.out)) {
    }
    while (readSome(err_, err_text_)) {
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) exit.status = WEXITSTATUS(status);
    pid_ = -1;
    exit.err = std::move(err_text_);
    return exit;
  }

 private:
  static bool isConfigVariable(std::string_view entry) {
    for (std::string_view name :
         {"PORT=", "HTTP_TIMEOUT=", "UPSTREAM_SONDREL_URL=", "LOCAL_PORTED_ENGINES=",
          "BRAVE_API_KEY=", "BRAVE_ACCESS_TOKEN="}) {
      if (entry.starts_with(name)) return true;
    }
    return false;
  }

  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
  }

  // False at the end of the stream or when nothing comes in time.
  static bool readSome(int fd, std::string& into) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, kWaitMs) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string err_text_;
};

std::string writeConfig(const std::string& name, std::string_view text) {
  const std::string path = ::testing::TempDir() + "sondreld_" + name + ".toml";
  std::ofstream(path) << text;
  return path;
}

// The port a server started on port 0 got, from its start-up line.
unsigned short listeningPort(const std::string& line, std::string_view address = "") {
  const std::string start = "sondreld listening on " + std::string(address) + ":";
  EXPECT_EQ(logMessages(line).front().rfind(start, 0), 0u) << line;
  return testing::listeningPortIn(line).value_or(0);
}

TEST(SondreldProcessTest, ServesWithTheConfigurationItExported) {
  testing::MockHttpServer mock;
  testing::MockReply upstream;
  upstream.body = R"({"query":"x","results":[]})";
  mock.setReply(upstream);
  // wikipedia is not local here, so only the exported list sends it upstream; the Brave key
  // reaches the engine only through the environment too.
  const std::string config = writeConfig("serve",
                                         "[server]\nport = 0\nthreads = 2\n"
                                         "[upstream]\nurl = \"" +
                                             mock.baseURL() +
                                             "\"\n"
                                             "[engines]\nlocal_ported = [\"braveapi\"]\n"
                                             "[engines.brave]\napi_key = \"key-1\"\n"
                                             "base_url = \"" +
                                             mock.baseURL() + "\"\n");
  Sondreld process({"-config", config});
  auto line = process.nextLogLine();
  ASSERT_TRUE(line);
  const unsigned short port = listeningPort(*line);

  auto healthz = testing::exchange(port, "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(healthz);
  EXPECT_EQ(healthz->body(), "OK");

  auto search = testing::exchange(
      port, "GET /search?q=x&engines=wikipedia,braveapi HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->result(), boost::beast::http::status::ok) << search->body();
  const auto requests = mock.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("X-Subscription-Token"), "key-1");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("User-Agent"), "sondreld/" SONDREL_VERSION);
  EXPECT_NE(requests[1].body.find("engines=wikipedia&"), std::string::npos) << requests[1].body;
}

// The server still starts, after one warning that names the setting and shows the URL
// without its user information.
TEST(SondreldProcessTest, AnUnusableUpstreamURLIsReportedOnceAndTheServerRunsWithoutIt) {
  struct Case {
    const char* name;
    std::string file;  // the [upstream] table's url line
    std::vector<std::string> env;
    std::string warning;
  };
  const std::string refused = " is not usable, serving without an upstream: ";
  const Case cases[] = {
      {"unparsable, in the file",
       "url = \"http://user:secret@up example/\"",
       {},
       "warning: upstream.url \"http://up example/\"" + refused + "invalid upstream base URL: "},
      {"blank, in the environment",
       "url = \"http://127.0.0.1:1\"",
       {"UPSTREAM_SONDREL_URL= \t"},
       "warning: UPSTREAM_SONDREL_URL \" \\t\"" + refused + "upstream base URL is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string config =
        writeConfig("upstream", "[server]\nport = 0\n[upstream]\n" + c.file + "\n");
    Sondreld process({"-config", config}, c.env);
    auto warning = process.nextLogLine();
    auto listening = process.nextLogLine();
    ASSERT_TRUE(warning && listening);
    const std::string logged = logMessages(*warning).front();
    EXPECT_TRUE(logged.starts_with(c.warning)) << logged;
    EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
    const unsigned short port = listeningPort(*listening);

    // No upstream: a search for an engine that is not local echoes the query.
    auto search =
        testing::exchange(port, "GET /search?q=x&engines=webone HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_TRUE(search);
    EXPECT_EQ(search->result(), boost::beast::http::status::ok) << search->body();
    EXPECT_NE(search->body().find(R"("number_of_results":0)"), std::string::npos) << search->body();
  }
}

TEST(SondreldProcessTest, ExitsWithStatus1WhenThePortIsTaken) {
  boost::asio::io_context context;
  tcp::acceptor taken(context, {tcp::v4(), 0});
  const std::string port = std::to_string(taken.local_endpoint().port());
  Sondreld process({"-config", writeConfig("taken", "[server]\nport = " + port + "\n")});
  const auto exit = process.waitForExit();
  EXPECT_EQ(exit.status, 1);
  EXPECT_EQ(logMessages(exit.err),
            std::vector<std::string>{"listen tcp :" + port + ": bind: address already in use"});
}

// The loops share their port with SO_REUSEPORT, which would also let a second server join it.
TEST(SondreldProcessTest, ASecondServerOnTheSamePortExitsWithStatus1) {
  Sondreld first({"-config", writeConfig("first", "[server]\nport = 0\n")});
  auto line = first.nextLogLine();
  ASSERT_TRUE(line);
  const std::string port = std::to_string(listeningPort(*line));
  Sondreld second({"-config", writeConfig("second", "[server]\nport = " + port + "\n")});
  const auto exit = second.waitForExit();
  EXPECT_EQ(exit.status, 1);
  EXPECT_EQ(logMessages(exit.err),
            std::vector<std::string>{"listen tcp :" + port + ": bind: address already in use"});
}

TEST(SondreldProcessTest, ExitStatusesAndTheirMessages) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string out;
    std::string err;                // when the process logs nothing
    std::vector<std::string> logs;  // otherwise: how each logged message begins
  };
  const std::string usage = usageText();
  const std::string badFile = writeConfig("bad", "[server]\nport = \"8080\"\n");
  const std::string missing = ::testing::TempDir() + "sondreld_no_such_file.toml";
  const std::string noFile = "warning: config file " + missing + ": no such file or directory";
  const Case cases[] = {
      {"help", {"-h"}, {}, 0, usage, "", {}},
      {"help, long form", {"--help"}, {}, 0, usage, "", {}},
      {"version", {"--version"}, {}, 0, "sondreld " SONDREL_VERSION "\n", "", {}},
      {"unknown option",
       {"-verbose"},
       {},
       2,
       "",
       "sondreld: unknown option: -verbose\n" + usage,
       {}},
      {"missing value",
       {"-config"},
       {},
       2,
       "",
       "sondreld: option needs a value: -config\n" + usage,
       {}},
      {"a configuration file without -config",
       {"my.toml"},
       {},
       2,
       "",
       "sondreld: unexpected argument: my.toml (a configuration file is given as -config PATH)\n" +
           usage,
       {}},
      {"unreadable configuration",
       {"--config=" + badFile},
       {},
       1,
       "",
       "",
       {"failed to load config: parse config " + badFile + ": "}},
      // No file: the defaults and the environment apply, and the port cannot be opened.
      {"port out of range",
       {"-config", missing},
       {"PORT=70000"},
       1,
       "",
       "",
       {noFile, "listen tcp: address 70000: invalid port"}},
      {"negative port",
       {"-config", missing},
       {"PORT=-1"},
       1,
       "",
       "",
       {noFile, "listen tcp: address -1: invalid port"}},
      {"an address that is not one",
       {"-config", writeConfig("address", "[server]\naddress = \"localhost\"\n")},
       {},
       1,
       "",
       "",
       {"listen tcp: address localhost: not an IP address"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sondreld process(c.args, c.env);
    const auto exit = process.waitForExit();
    EXPECT_EQ(exit.status, c.status);
    EXPECT_EQ(exit.out, c.out);
    if (c.logs.empty()) {
      EXPECT_EQ(exit.err, c.err);
      continue;
    }
    const std::vector<std::string> logged = logMessages(exit.err);
    ASSERT_EQ(logged.size(), c.logs.size()) << exit.err;
    for (std::size_t i = 0; i < logged.size(); ++i) {
      EXPECT_TRUE(logged[i].starts_with(c.logs[i])) << logged[i];
    }
  }
}

// Every mistake gets a line before "listening", and the line after it sums up the settings
// that decide how the server answers.
TEST(SondreldProcessTest, WarningsComeBeforeListeningAndTheSummaryAfterIt) {
  const std::string config = writeConfig("warnings",
                                         "[sever]\n[server]\nport = 0\nprot = 1\n"
                                         "threads = 2\n[engines.brave]\napi_key = \"brave-key\"\n");
  Sondreld process({"-config", config}, {"HTTP_TIMEOUT=abc"});
  std::vector<std::string> lines;
  for (int i = 0; i < 5; ++i) {
    auto line = process.nextLogLine();
    ASSERT_TRUE(line) << i;
    lines.push_back(*line);
  }
  const std::vector<std::string> messages = logMessages(
      lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n" + lines[4] + "\n");
  EXPECT_EQ(messages[0],
            "warning: " + config +
                ": unknown key \"server.prot\" is ignored; did you mean \"server.port\"?");
  EXPECT_EQ(messages[1], "warning: " + config +
                             ": unknown table \"sever\" is ignored; did you mean \"server\"?");
  EXPECT_EQ(messages[2], "warning: HTTP_TIMEOUT \"abc\" is not a positive duration, using \"10s\"");
  const unsigned short port = listeningPort(lines[3]);
  EXPECT_NE(port, 0);
  EXPECT_EQ(messages[4],
            "settings: server.threads=2 upstream.url=\"\" engines.local_ported=[\"wikipedia\", "
            "\"arxiv\", \"crossref\", \"braveapi\", \"qwant\"] engines.brave.api_key=set "
            "engines.brave.access_token=not set search.concurrent=false "
            "search.on_engine_error=\"fail\" search.deadline=\"\" search.suspend_after=3 "
            "search.suspend_for=\"60s\"");
}

// With `threads` unset, a server started on one CPU runs one loop, whatever the host has.
TEST(SondreldProcessTest, LoopsFollowTheCPUsItMayRunOn) {
  std::optional<Sondreld> process;
  {
    const testing::OnOneCPU pinned;
    process.emplace(
        std::vector<std::string>{"-config", writeConfig("one_cpu", "[server]\nport = 0\n")});
  }
  auto listening = process->nextLogLine();
  auto settings = process->nextLogLine();
  ASSERT_TRUE(listening && settings);
  EXPECT_TRUE(logMessages(*settings).front().starts_with("settings: server.threads=1 "))
      << *settings;
}

TEST(SondreldProcessTest, ListensOnTheConfiguredAddressOnly) {
  Sondreld process(
      {"-config", writeConfig("loopback", "[server]\naddress = \"127.0.0.1\"\nport = 0\n")});
  auto line = process.nextLogLine();
  ASSERT_TRUE(line);
  const unsigned short port = listeningPort(*line, "127.0.0.1");
  auto healthz = testing::exchange(port, "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(healthz);
  EXPECT_EQ(healthz->body(), "OK");
  // Every interface would take IPv6 loopback too.
  boost::asio::io_context context;
  tcp::socket socket(context);
  boost::system::error_code ec;
  socket.open(tcp::v6(), ec);
  if (ec) GTEST_SKIP() << "no IPv6 on this host";
  socket.connect({boost::asio::ip::make_address("::1"), port}, ec);
  EXPECT_EQ(ec, boost::asio::error::connection_refused) << ec.message();
}

TEST(SondreldProcessTest, CheckConfigPrintsTheSettingsAndTellsWhetherItWouldStart) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> env;
    int status;
    std::vector<std::string> settings;  // lines stdout holds
    std::vector<std::string> logs;      // how each message on stderr begins
  };
  const std::string refused = " is not usable, serving without an upstream: ";
  const Case cases[] = {
      {"a configuration that starts",
       "[server]\nport = 9000\n[engines.brave]\napi_key = \"brave-key\"\n"
       "[upstream]\nurl = \"http://user:pw-secret@127.0.0.1:1\"\n",
       {"BRAVE_ACCESS_TOKEN=gate-secret"},
       0,
       {"server.port = 9000", "upstream.url = \"http://127.0.0.1:1\"",
        "engines.brave.api_key = set", "engines.brave.access_token = set"},
       {}},
      {"warnings, and still it starts",
       "[server]\nprot = 1\n[upstream]\nurl = \"http://up example/\"\n",
       {"PORT=x"},
       0,
       {"server.port = 8080", "engines.brave.api_key = not set"},
       {"warning: ", "warning: PORT \"x\" is not a number, using 8080",
        "warning: upstream.url \"http://up example/\"" + refused}},
      {"a value of the wrong type",
       "[server]\nport = \"80\"\n",
       {},
       1,
       {},
       {"failed to load config: parse config "}},
      {"a port it cannot open",
       "[server]\nport = 70000\n",
       {},
       1,
       {"server.port = 70000"},
       {"listen tcp: address 70000: invalid port"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sondreld process({"-check-config", "-config", writeConfig("check", c.file)}, c.env);
    const auto exit = process.waitForExit();
    EXPECT_EQ(exit.status, c.status) << exit.err;
    for (const std::string& setting : c.settings) {
      EXPECT_NE(exit.out.find("\n" + setting + "\n"), std::string::npos) << setting << "\n"
                                                                         << exit.out;
    }
    if (c.status == 0) {
      EXPECT_TRUE(exit.out.starts_with("server.address = \"\"\n")) << exit.out;
    }
    for (std::string_view secret : {"brave-key", "gate-secret", "pw-secret"}) {
      EXPECT_EQ(exit.out.find(secret), std::string::npos) << secret;
      EXPECT_EQ(exit.err.find(secret), std::string::npos) << secret;
    }
    const std::vector<std::string> logged = logMessages(exit.err);
    ASSERT_EQ(logged.size(), c.logs.size()) << exit.err;
    for (std::size_t i = 0; i < logged.size(); ++i) {
      EXPECT_TRUE(logged[i].starts_with(c.logs[i])) << logged[i];
    }
  }
}

}  // namespace
}  // namespace sondrel::app
