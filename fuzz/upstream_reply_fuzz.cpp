// Arbitrary bytes as the upstream's JSON reply. A reply that reads must write, and what it
// writes must read back: unchanged when the input was valid UTF-8, and unchanged from then
// on in any case (invalid bytes become U+FFFD once).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "contracts/search_response.h"
#include "utf8_input.h"

namespace {

using sondrel::contracts::SearchResponse;

std::string written(const SearchResponse& response) {
  std::string out;
  if (!sondrel::contracts::writeSearchResponseJSON(response, out)) std::abort();
  return out;
}

SearchResponse reread(const std::string& text) {
  auto response = sondrel::contracts::readSearchResponse(text);
  if (!response) std::abort();
  return std::move(*response);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto first = sondrel::contracts::readSearchResponse(input);
  if (!first) return 0;
  const std::string once = written(*first);
  const std::string twice = written(reread(once));
  if (sondrel::fuzz::validUTF8(input) && twice != once) std::abort();
  if (written(reread(twice)) != twice) std::abort();
  return 0;
}
