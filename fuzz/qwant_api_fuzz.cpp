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
  if (!response->results || !response->unresponsiveEngines) std::abort();
  if (!response->unresponsiveEngines->empty()) {
    if (response->unresponsiveEngines->front().reason != "api_error" ||
        !response->results->empty()) {
      std::abort();
    }
    return 0;
  }
  if (response->numberOfResults != static_cast<std::int64_t>(response->results->size())) {
    std::abort();
  }
  for (const auto& row : *response->results) {
    if (!row.url || row.url->empty()) std::abort();
  }
  return 0;
}
