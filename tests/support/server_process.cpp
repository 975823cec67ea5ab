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

}  // namespace

std::optional<unsigned short> listeningPortIn(std::string_view log) {
  constexpr std::string_view kLine = "sondreld listening on ";
  const std::size_t at = log.find(kLine);
  if (at == std::string_view::npos) return std::nullopt;
  // The port follows the last colon of the address ("127.0.0.1:8080", "[::1]:8080", ":8080").
  std::string_view address = log.substr(at + kLine.size());
  address = address.substr(0, address.find('\n'));
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view digits = address.substr(colon + 1);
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

std::optional<unsigned short> ServerProcess::listeningPort(std::chrono::milliseconds wait) const {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (auto port = listeningPortIn(log())) return port;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ServerProcess::log() const {
  std::ostringstream text;
  text << std::ifstream(logPath_).rdbuf();
  return text.str();
}

}  // namespace sondrel::testing
