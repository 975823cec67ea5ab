// Feeds arbitrary bytes to the lite page reader as a result page: it must never crash, and
// the rows it returns each have a URL that no other row has (one seen set spans both passes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "app/server_assembly.h"
#include "config/config.h"
#include "engines/qwant_lite.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The built-in domains, so that the passes drop the service's own and sponsored links.
  static const sondrel::engines::EngineSettings kSettings =
      sondrel::app::engineSettings(sondrel::config::defaultConfig());
  auto rows = sondrel::engines::readLitePage(std::string(reinterpret_cast<const char*>(data), size),
                                             kSettings);
  if (!rows) return 0;
  std::set<std::string> urls;
  for (const auto& row : *rows) {
    if (!row.url || row.url->empty() || !urls.insert(std::string(*row.url)).second) std::abort();
  }
  return 0;
}
