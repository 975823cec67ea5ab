// Text helpers: Unicode white space trimming, lower-casing, the comma-list rule.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sondrel::text {

// Unicode White_Space property.
bool isUnicodeSpace(char32_t rune);

// `s` without surrounding Unicode white space.
std::string_view trimSpace(std::string_view s);

// Full Unicode lower-casing, character by character; each invalid byte becomes U+FFFD.
std::string toLower(std::string_view s);
// The same, appended to `out`, for callers that build one string from several pieces.
void appendLower(std::string_view s, std::string& out);

// Equal when they differ only in the case of ASCII letters.
bool equalsIgnoreASCIICase(std::string_view a, std::string_view b);

// Cut at every ",", trim each piece, drop empty pieces; order, case and duplicates kept.
std::vector<std::string> splitCSV(std::string_view s);

}  // namespace sondrel::text
