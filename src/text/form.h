// application/x-www-form-urlencoded encoding of outgoing query strings and bodies.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sondrel::text {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Letters, digits and - _ . ~ kept, space as "+", every other byte as %XX (upper case).
std::string queryEscape(std::string_view s);

// Fields sorted by key in ascending byte order, key=value joined by "&", both escaped.
std::string encodeForm(FormFields fields);

}  // namespace sondrel::text
