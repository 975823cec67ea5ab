#include <malloc.h>
#include <sys/resource.h>

#include <csignal>
#include <span>

#include "app/startup.h"

int main(int argc, char** argv) {
  // A client that goes away mid-reply must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Every search allocates and frees a few hundred kilobytes. With the default thresholds the
  // allocator hands that back to the system after each one and faults it in again for the
  // next; keep it instead (the peak, which is what counts, stays the same).
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // Every waiting search holds a client and an outgoing descriptor: take as many as the
  // system allows this process rather than the shell's customary 1024.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  return sondrel::app::Main(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
}
