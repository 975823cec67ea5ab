// Text helpers: Unicode white space trimming, lower-casing, joining, the comma-list rule.
#pragma once

#include <cstddef>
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

// A hash of toLower(s) mixed into `seed`, without building it when `s` is ASCII: texts that
// lower-case alike hash alike.
std::size_t hashLowered(std::string_view s, std::size_t seed = 0);

// ASCII letters lower-cased, every other byte kept: for names that ignore case in ASCII only
// (HTML tags, URL schemes and hosts), where Unicode lower-casing would merge distinct bytes.
std::string toLowerASCII(std::string_view s);
std::string toUpperASCII(std::string_view s);

// Equal when they differ only in the case of ASCII letters.
bool equalsIgnoreASCIICase(std::string_view a, std::string_view b);

// A library's message as ours read: its first letter lower-cased, unless the message starts
// with an acronym ("Timeout was reached" -> "timeout was reached", "SSL connect error" kept).
std::string lowerInitial(std::string_view message);

// The pieces with `separator` between each two.
std::string join(const std::vector<std::string>& pieces, std::string_view separator);

// Cut at every ",", trim each piece, drop empty pieces; order, case and duplicates kept.
std::vector<std::string> splitCSV(std::string_view s);

}  // namespace sondrel::text
