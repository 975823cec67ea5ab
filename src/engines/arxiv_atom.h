// Reading the Atom feed of the arXiv query API into results.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "contracts/main_result.h"

namespace sondrel::engines {

// Walks the feed element by element with a strict, namespace-aware XML reader (UTF-8 only,
// predefined entities and character references only). Each `entry` with a non-empty title
// and id becomes one result, in feed order. An empty feed, or one without any element, gives
// no results; any reader failure fails the whole walk.
Result<std::vector<contracts::MainResult>> parseArxivAtom(std::string_view feed);

// An RFC 3339 date-time ("2024-01-15T18:59:59.5+05:30") as "2024-01-15 18:59:59+0530", in its
// own offset; absent when the text is blank or not RFC 3339.
std::optional<std::string> parseArxivPublished(std::string_view text);

}  // namespace sondrel::engines
