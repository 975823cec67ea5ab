// Feeds arbitrary bytes to the web API reply reader: it must never crash; a success counts
// exactly its rows, each with a URL, and the only unresponsive reason is "api_error".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engines/qwant_api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto response = sondrel::engines::readWebAPIReply(
      std::string_view(reinterpret_cast<const char*>(data), size), "q");
  if (!response) return 0;
  if (!response->Results || !response->UnresponsiveEngines) std::abort();
  if (!response->UnresponsiveEngines->empty()) {
    if (response->UnresponsiveEngines->front().Reason != "api_error" ||
        !response->Results->empty()) {
      std::abort();
    }
    return 0;
  }
  if (response->NumberOfResults != static_cast<std::int64_t>(response->Results->size())) {
    std::abort();
  }
  for (const auto& row : *response->Results) {
    if (!row.URL || row.URL->empty()) std::abort();
  }
  return 0;
}
