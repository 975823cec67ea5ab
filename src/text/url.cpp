#include "text/url.h"

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>

namespace sondrel::text {

namespace {

// Bytes that path, query and fragment may hold as they are: unreserved, sub-delims, ":", "@",
// "/", "?", and "%", whose escapes the parser checks. "#" is kept only where it starts the
// fragment.
constexpr std::array<bool, 256> kKeptBytes = [] {
  std::array<bool, 256> kept{};
  for (int c = 'a'; c <= 'z'; ++c) kept[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) kept[c] = true;
  for (int c = '0'; c <= '9'; ++c) kept[c] = true;
  for (char c : std::string_view("-._~!$&'()*+,;=:@/?%"))
    kept[static_cast<unsigned char>(c)] = true;
  return kept;
}();

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeByte(char c) {
  return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The authority's place in a reference, empty when it has none. Without a valid scheme the
// reference is relative and a path (or "//" authority) starts at once.
struct Authority {
  std::size_t start = 0, end = 0;
};

Authority findAuthority(std::string_view text) {
  std::size_t i = 0;
  if (!text.empty() && isAlpha(text[0])) {
    i = 1;
    while (i < text.size() && isSchemeByte(text[i])) ++i;
    i = i < text.size() && text[i] == ':' ? i + 1 : 0;
  }
  if (text.substr(i, 2) != "//") return {i, i};
  return {i + 2, std::min(text.find_first_of("/?#", i + 2), text.size())};
}

// Writes `text` to `storage` with the bytes from `start` on that a strict reading refuses
// percent-encoded; returns false, leaving `storage` empty, when there are none.
bool encodeRefused(std::string_view text, std::size_t start, std::string& storage) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  storage.clear();
  std::size_t copied = 0;
  bool inFragment = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '#' && !inFragment) {
      inFragment = true;
      continue;
    }
    if (kKeptBytes[c]) continue;
    if (copied == 0) storage.reserve(text.size() + 16);
    storage.append(text.substr(copied, i - copied));
    storage += '%';
    storage += kHex[c >> 4];
    storage += kHex[c & 0xF];
    copied = i + 1;
  }
  if (copied == 0) return false;
  storage.append(text.substr(copied));
  return true;
}

}  // namespace

std::optional<boost::urls::url_view> parseLenientURL(std::string_view text, std::string& storage) {
  if (std::ranges::any_of(text, isControl)) return std::nullopt;
  const Authority authority = findAuthority(text);
  const std::string_view input =
      encodeRefused(text, authority.end, storage) ? std::string_view(storage) : text;
  auto parsed = boost::urls::parse_uri_reference(input);
  if (!parsed) return std::nullopt;
  // The parser may end an authority early at a byte it cannot read ("h:8x" as port 8 and a
  // path "x"); such an authority is invalid.
  if (parsed->encoded_authority().size() != authority.end - authority.start) return std::nullopt;
  return *parsed;
}

}  // namespace sondrel::text
