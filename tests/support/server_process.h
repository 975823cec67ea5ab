// The built server as a child process, for tests that need what only a process has: its own
// open-file limit, signals, its exit status. Its stdout and stderr go to one log file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sondrel::testing {

struct ServerProcessOptions {
  std::vector<std::string> env{};  // added to the test's own environment
  unsigned openFileLimit = 0;      // soft and hard RLIMIT_NOFILE for the child; 0: inherited
};

// How the start-up line begins: "sondreld listening on [ADDRESS]:PORT". A server started on
// port 0 tells its callers the free port it got this way, so no test races another for one.
inline constexpr std::string_view kListeningLine = "sondreld listening on ";

// The port of the start-up line in `log`, if it is there.
std::optional<unsigned short> listeningPortIn(std::string_view log);

// The port written right after the first `marker` in `log`, if it is there.
std::optional<unsigned short> portAfterIn(std::string_view log, std::string_view marker);

class ServerProcess {
 public:
  // argv[0] is the binary's path. Throws when the process cannot be started.
  ServerProcess(std::vector<std::string> argv, const ServerProcessOptions& options = {});
  ~ServerProcess();  // kills the process when it still runs
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  // What the process wrote so far.
  std::string log() const;
  // Waits until the log holds `text`; false when it does not within `timeout`.
  bool waitForLog(std::string_view text, std::chrono::milliseconds timeout) const;
  // The port of the start-up line "sondreld listening on [ADDRESS]:PORT" (for a server started on
  // port 0). Throws when the line does not come within a few seconds.
  unsigned short port() const;
  // The port written right after the first `marker` in the log, as port() does.
  unsigned short portAfter(std::string_view marker) const;
  // The exit status once the process has ended (128 + the signal when a signal ended it), or
  // nothing when it still runs after `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  std::string logPath_;
};

}  // namespace sondrel::testing
