// Feeds arbitrary bytes to the Atom walk: it must fail or succeed, never crash, and every
// result it keeps has a title and an address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engines/arxiv_atom.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto results =
      sondrel::engines::parseArxivAtom(std::string_view(reinterpret_cast<const char*>(data), size));
  if (results) {
    for (const auto& result : *results) {
      if (result.title.empty() || !result.url || result.url->empty()) std::abort();
    }
  }
  return 0;
}
