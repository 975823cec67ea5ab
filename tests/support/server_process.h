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

// The port of the "sondreld listening on :PORT" line in a log, if it has one. A server started
// on port 0 tells its callers the free port it got this way, so no test races another for one.
std::optional<unsigned short> listeningPortIn(std::string_view log);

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
  // The port from the start-up line, once the process has logged it; nullopt when it has not
  // within `wait` (it failed to start, or is stuck).
  std::optional<unsigned short> listeningPort(
      std::chrono::milliseconds wait = std::chrono::seconds(10)) const;

 private:
  pid_t pid_ = -1;
  std::string logPath_;
};

}  // namespace sondrel::testing
