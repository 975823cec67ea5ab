// Arbitrary bytes as the configuration file. Loading either fails with the file's path in
// the message or gives a configuration whose time-out is positive, whose warnings are one
// line each, and whose description can be written.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/config.h"

namespace {

// One in-memory file for the whole run, rewritten for every input.
int configFile() {
  static const int kFd = [] {
    for (const char* name : {"PORT", "HTTP_TIMEOUT", "UPSTREAM_SONDREL_URL", "LOCAL_PORTED_ENGINES",
                             "BRAVE_API_KEY", "BRAVE_ACCESS_TOKEN"}) {
      ::unsetenv(name);
    }
    return ::memfd_create("config.toml", 0);
  }();
  return kFd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = configFile();
  if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
  if (::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto cfg = sondrel::config::load(path);
  if (!cfg) {
    if (!cfg.error().message().starts_with("parse config " + path + ": ")) std::abort();
    return 0;
  }
  if (cfg->httpTimeout().count() <= 0) std::abort();
  for (const std::string& warning : cfg->warnings) {
    if (warning.find('\n') != std::string::npos) std::abort();
  }
  for (const auto& setting : sondrel::config::describe(*cfg)) {
    if (setting.value.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
