#include <csignal>
#include <span>

#include "app/startup.h"

int main(int argc, char** argv) {
  // A client that goes away mid-reply must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  return sondrel::app::Main(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
}
