#include <sys/resource.h>

#include <csignal>
#include <span>

#include "app/startup.h"

int main(int argc, char** argv) {
  // A client that goes away mid-reply must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Every waiting search holds a client and an outgoing descriptor: take as many as the
  // system allows this process rather than the shell's customary 1024.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  return sondrel::app::main(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
}
