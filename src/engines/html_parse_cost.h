// What reading an HTML page costs gumbo, estimated before the page is parsed. Beyond reading
// every byte once, gumbo's tree builder searches its stack of open elements for many tokens
// and for every character while a formatting element is active, compares attributes, and
// clones formatting elements that end tags closed too early: a few hundred kilobytes of
// misnested or deeply nested markup keep it busy for minutes and take gigabytes. The
// estimate reads the page as gumbo's tokenizer does and follows its tree builder's rules
// (engines/html_tree_model.h), charging each step what gumbo spends on it.
#pragma once

#include <cstdint>
#include <string_view>

namespace sondrel::engines {

struct TreeBuildingCost {
  std::uint64_t nanoseconds = 0;  // of one core, stopped at the cap
  std::uint64_t copies = 0;       // elements the builder clones
};

// Stops reading the page once the cost reaches `capNanoseconds`, which is then returned; a
// page that gumbo would misread or abort on costs the cap.
TreeBuildingCost treeBuildingCost(std::string_view html, std::uint64_t capNanoseconds);

}  // namespace sondrel::engines
