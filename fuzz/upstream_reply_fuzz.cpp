// Arbitrary bytes as the upstream's JSON reply. The fast reader and the event reader read it
// alike: the same value and end, or the fast reader declines; and the value writes alike,
// although the fast reader's texts tell the writer what it need not check. A reply that reads must
// write, and what it writes must read back: unchanged when the input was valid UTF-8, and unchanged
// from then on in any case (invalid bytes become U+FFFD once).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "contracts/search_response.h"
#include "json/fast_reader.h"
#include "json/reader.h"
#include "json/writer.h"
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

// Both number modes, since the engines read some replies as floats.
void compareReaders(std::string_view input) {
  for (const auto mode :
       {sondrel::json::NumberMode::keepText, sondrel::json::NumberMode::float64}) {
    const auto fast = sondrel::json::readPrefixFast(input, mode);
    if (!fast) continue;
    const auto events = sondrel::json::readPrefixByEvents(input, mode);
    if (!events || events->consumed != fast->consumed || !(events->value == fast->value)) {
      std::abort();
    }
    std::string fromFast, fromEvents;
    const bool wroteFast = sondrel::json::write(fast->value, fromFast).has_value();
    const bool wroteEvents = sondrel::json::write(events->value, fromEvents).has_value();
    if (wroteFast != wroteEvents || fromFast != fromEvents) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  compareReaders(input);
  auto first = sondrel::contracts::readSearchResponse(input);
  if (!first) return 0;
  const std::string once = written(*first);
  const std::string twice = written(reread(once));
  if (sondrel::fuzz::validUTF8(input) && twice != once) std::abort();
  if (written(reread(twice)) != twice) std::abort();
  return 0;
}
