// How much work an HTML page makes for gumbo's tree builder beyond reading it once. The
// builder looks through its stack of open elements for each start tag and compares each
// attribute with the tag's earlier ones, so a page of a few hundred kilobytes that nests
// tens of thousands of elements, or gives one tag tens of thousands of attributes, takes
// seconds to minutes. Pages are measured before they are parsed.
#pragma once

#include <cstdint>
#include <string_view>

namespace sondrel::engines {

// The steps of those searches: for each start tag, the elements open around it; for each
// attribute, the tag's attributes before it. Tags are read as gumbo's tokenizer reads them
// (comments, raw-text elements such as script, quoted attribute values); end tags close
// the innermost open element of their name and nothing when none is open. Of the elements
// the builder closes implicitly, only a paragraph, list item or table cell met by another of
// its name right inside it is closed here; the others stay open, so the count errs on the
// high side. Counting stops at `cap`, which is then returned.
std::uint64_t treeBuildingSteps(std::string_view html, std::uint64_t cap);

}  // namespace sondrel::engines
