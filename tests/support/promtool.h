// Prometheus's own tools, for the tests that check what sondreld exposes against them.
#pragma once

#include <optional>
#include <string>

namespace sondrel::testing {

// Whether `program` is on the PATH.
bool installed(const std::string& program);

// promtool check metrics's exit status for `scrape`, or nothing when promtool is missing.
std::optional<int> promtoolCheckMetrics(const std::string& scrape);

}  // namespace sondrel::testing
