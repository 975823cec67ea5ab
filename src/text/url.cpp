#include "text/url.h"

#include <array>
#include <boost/url/grammar/error.hpp>
#include <boost/url/parse.hpp>

namespace sondrel::text {

namespace {

// What becomes of each byte in path, query and fragment. Kept: unreserved, sub-delims, ":",
// "@", "/", "?", and "%", whose escapes the parser checks. "#" is kept only where it starts
// the fragment. Refused: ASCII control bytes. Everything else is percent-encoded.
enum ByteAction : unsigned char { kEncode, kKeep, kHash, kRefuse };
constexpr std::array<ByteAction, 256> kByteActions = [] {
  std::array<ByteAction, 256> actions{};
  for (int c = 'a'; c <= 'z'; ++c) actions[c] = kKeep;
  for (int c = 'A'; c <= 'Z'; ++c) actions[c] = kKeep;
  for (int c = '0'; c <= '9'; ++c) actions[c] = kKeep;
  for (char c : std::string_view("-._~!$&'()*+,;=:@/?%"))
    actions[static_cast<unsigned char>(c)] = kKeep;
  actions['#'] = kHash;
  for (int c = 0; c < 0x20; ++c) actions[c] = kRefuse;
  actions[0x7F] = kRefuse;
  return actions;
}();

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeByte(char c) {
  return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where path, query and fragment begin: after the authority, or after the scheme when there
// is none. Without a valid scheme the reference is relative and starts with one of them (or
// with "//" and an authority).
std::size_t afterAuthority(std::string_view text) {
  std::size_t i = 0;
  if (!text.empty() && isAlpha(text[0])) {
    i = 1;
    while (i < text.size() && isSchemeByte(text[i])) ++i;
    i = i < text.size() && text[i] == ':' ? i + 1 : 0;
  }
  if (text.substr(i, 2) != "//") return i;
  i += 2;
  while (i < text.size() && text[i] != '/' && text[i] != '?' && text[i] != '#') ++i;
  return i;
}

enum class Suffix { kPlain, kEncoded, kRefused };

// Writes `text` to `storage` with the bytes from `start` on that a strict reading refuses
// percent-encoded. `storage` is left empty when nothing needs encoding or a byte is refused.
Suffix encodeSuffix(std::string_view text, std::size_t start, std::string& storage) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  storage.clear();
  std::size_t copied = 0;
  bool inFragment = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (kByteActions[c]) {
      case kKeep:
        continue;
      case kHash:
        if (inFragment) break;
        inFragment = true;
        continue;
      case kRefuse:
        storage.clear();
        return Suffix::kRefused;
      case kEncode:
        break;
    }
    if (copied == 0) storage.reserve(text.size() + 16);
    storage.append(text.substr(copied, i - copied));
    storage += '%';
    storage += kHex[c >> 4];
    storage += kHex[c & 0xF];
    copied = i + 1;
  }
  if (copied == 0) return Suffix::kPlain;
  storage.append(text.substr(copied));
  return Suffix::kEncoded;
}

// The parser may end an authority early at a byte it cannot read ("h:8x" as port 8 and a
// path "x"); such an authority is invalid.
bool readsWholeAuthority(const boost::urls::url_view& url) {
  if (!url.has_authority()) return true;
  const std::string_view buffer = url.buffer();
  const std::string_view authority = url.encoded_authority();
  const std::size_t end = authority.data() + authority.size() - buffer.data();
  return end == buffer.size() || buffer[end] == '/' || buffer[end] == '?' || buffer[end] == '#';
}

// Results are built in place and returned by name: a view is not free to copy.
boost::urls::result<boost::urls::url_view> parseStrict(std::string_view text) {
  boost::urls::result<boost::urls::url_view> parsed = boost::urls::parse_uri_reference(text);
  if (parsed && !readsWholeAuthority(*parsed)) parsed = boost::urls::grammar::error::invalid;
  return parsed;
}

}  // namespace

boost::urls::result<boost::urls::url_view> parseLenientURL(std::string_view text,
                                                           std::string& storage) {
  // A URL the strict reading takes has nothing to encode, so most URLs are read only once.
  // Control bytes anywhere fail the strict reading and are refused by the encoding.
  boost::urls::result<boost::urls::url_view> parsed = parseStrict(text);
  if (!parsed && encodeSuffix(text, afterAuthority(text), storage) == Suffix::kEncoded)
    parsed = parseStrict(storage);
  return parsed;
}

}  // namespace sondrel::text
