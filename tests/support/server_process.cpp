#include "support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace sondrel::testing {
namespace {

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

std::string freshLogPath() {
  static std::atomic<int> next{0};
  return "/tmp/sondreld_process_" + std::to_string(::getpid()) + "_" + std::to_string(next++) +
         ".log";
}

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPollInterval{10};

std::optional<unsigned short> leadingPort(std::string_view digits) {
  unsigned short port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc{} || end == digits.data()) return std::nullopt;
  return port;
}

}  // namespace

std::optional<unsigned short> portAfterIn(std::string_view log, std::string_view marker) {
  const std::size_t at = log.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return leadingPort(log.substr(at + marker.size()));
}

std::optional<unsigned short> listeningPortIn(std::string_view log) {
  const std::size_t at = log.find(kListeningLine);
  if (at == std::string_view::npos) return std::nullopt;
  // The port follows the last colon of the address ("127.0.0.1:8080", "[::1]:8080", ":8080").
  std::string_view address = log.substr(at + kListeningLine.size());
  address = address.substr(0, address.find('\n'));
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return leadingPort(address.substr(colon + 1));
}

ServerProcess::ServerProcess(std::vector<std::string> argv, const ServerProcessOptions& options)
    : logPath_(freshLogPath()) {
  // posix_spawn sets no limits: a shell sets the limit and then becomes the server.
  if (options.openFileLimit > 0) {
    argv.insert(argv.begin(),
                {"/bin/sh", "-c",
                 "ulimit -n " + std::to_string(options.openFileLimit) + " && exec \"$0\" \"$@\""});
  }
  std::vector<std::string> env = options.env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  const int spawned = posix_spawn(&pid_, argv.front().c_str(), &actions, nullptr,
                                  pointers(argv).data(), pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("posix_spawn " + argv.front() + " failed");
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::unlink(logPath_.c_str());
}

std::string ServerProcess::log() const {
  std::ostringstream text;
  text << std::ifstream(logPath_).rdbuf();
  return text.str();
}

bool ServerProcess::waitForLog(std::string_view text, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (log().find(text) == std::string::npos) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

namespace {

// The port that `find` reads from the log once `marker` is in it; throws when the marker does
// not come within a few seconds or no port follows it.
unsigned short awaitPort(
    const ServerProcess& process, std::string_view marker,
    const std::function<std::optional<unsigned short>(std::string_view)>& find) {
  if (!process.waitForLog(marker, std::chrono::seconds(10))) {
    throw std::runtime_error("no " + std::string(marker) + " in the log: " + process.log());
  }
  const std::string text = process.log();
  const auto port = find(text);
  if (!port) throw std::runtime_error("no port after " + std::string(marker) + " in: " + text);
  return *port;
}

}  // namespace

unsigned short ServerProcess::port() const {
  return awaitPort(*this, kListeningLine, listeningPortIn);
}

unsigned short ServerProcess::portAfter(std::string_view marker) const {
  return awaitPort(*this, marker,
                   [marker](std::string_view text) { return portAfterIn(text, marker); });
}

std::optional<int> ServerProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace sondrel::testing
