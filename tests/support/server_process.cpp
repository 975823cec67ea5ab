#include "support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <fstream>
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

}  // namespace

std::optional<unsigned short> portAfterIn(std::string_view log, std::string_view marker) {
  const std::size_t at = log.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = log.substr(at + marker.size());
  unsigned short port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc{} || end == digits.data()) return std::nullopt;
  return port;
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

unsigned short ServerProcess::portAfter(std::string_view marker) const {
  if (!waitForLog(marker, std::chrono::seconds(10))) {
    throw std::runtime_error("no " + std::string(marker) + " in the log: " + log());
  }
  const std::string text = log();
  const auto port = portAfterIn(text, marker);
  if (!port)
    throw std::runtime_error("no port after " + std::string(marker) + " in the log: " + text);
  return *port;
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
