// Feeds arbitrary bytes to the estimate of what gumbo's tree builder spends on a page, and the
// pages it prices low to gumbo itself: the estimate must never count fewer clones of
// formatting elements than gumbo makes, the work that grows fastest with misnested markup.
// (gumbo drops a body that a frameset replaces, clones and all, so its tree may show fewer.)
#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engines/html_parse_cost.h"
#include "engines/html_selector.h"

namespace {

// Cheap enough to parse, thousands of times a second.
constexpr std::uint64_t kParseBelowNanoseconds = 20'000'000;

std::uint64_t gumboCopies(const sondrel::engines::HtmlDocument& document) {
  static const sondrel::engines::Selector every = *sondrel::engines::Selector::compile("*");
  std::uint64_t copies = 0;
  for (const sondrel::engines::HtmlNode* node : every.selectAll(document.root())) {
    if ((node->parse_flags & (GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT |
                              GUMBO_INSERTION_ADOPTION_AGENCY_CLONED)) != 0) {
      ++copies;
    }
  }
  return copies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string html(reinterpret_cast<const char*>(data), size);
  const sondrel::engines::TreeBuildingCost cost =
      sondrel::engines::treeBuildingCost(html, kParseBelowNanoseconds);
  if (cost.nanoseconds == kParseBelowNanoseconds) return 0;
  auto document = sondrel::engines::HtmlDocument::parse(html);
  if (document && gumboCopies(*document) > cost.copies) std::abort();
  return 0;
}
