#include "text/url.h"

#include <array>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/alpha_chars.hpp>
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

bool isSchemeByte(char c) {
  return boost::urls::grammar::alnum_chars(c) || c == '+' || c == '-' || c == '.';
}

// Where the authority begins and where path, query and fragment begin; both are after the
// scheme when there is no authority. Without a valid scheme the reference is relative and
// starts with one of them (or with "//" and an authority).
struct Layout {
  std::size_t authority;
  std::size_t rest;
};
Layout layoutOf(std::string_view text) {
  std::size_t i = 0;
  if (!text.empty() && boost::urls::grammar::alpha_chars(text[0])) {
    i = 1;
    while (i < text.size() && isSchemeByte(text[i])) ++i;
    i = i < text.size() && text[i] == ':' ? i + 1 : 0;
  }
  if (text.substr(i, 2) != "//") return {i, i};
  const std::size_t authority = i + 2;
  i = authority;
  while (i < text.size() && text[i] != '/' && text[i] != '?' && text[i] != '#') ++i;
  return {authority, i};
}

bool isASCII(char c) { return static_cast<unsigned char>(c) < 0x80; }

enum class Encoding { kPlain, kEncoded, kRefused };

// Writes `text` to `storage` with the bytes that a strict reading refuses percent-encoded: in
// the authority the non-ASCII ones only (a host in UTF-8), after it all of them. ASCII control
// bytes are refused. `storage` is left empty when nothing needs encoding or a byte is refused.
// Not boost::urls::encode: that encodes every "%", where this keeps the escapes already
// written for the strict reading to check.
Encoding encodeForStrictReading(std::string_view text, std::string& storage) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const Layout layout = layoutOf(text);
  storage.clear();
  std::size_t copied = 0;
  bool inFragment = false;
  for (std::size_t i = layout.authority; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const ByteAction action = kByteActions[c];
    if (action == kRefuse) {
      storage.clear();
      return Encoding::kRefused;
    }
    if (i < layout.rest) {
      if (isASCII(text[i])) continue;  // the strict reading judges them
    } else if (action == kKeep) {
      continue;
    } else if (action == kHash && !inFragment) {
      inFragment = true;
      continue;
    }
    if (copied == 0) storage.reserve(text.size() + 16);
    storage.append(text.substr(copied, i - copied));
    storage += '%';
    storage += kHex[c >> 4];
    storage += kHex[c & 0xF];
    copied = i + 1;
  }
  if (copied == 0) return Encoding::kPlain;
  storage.append(text.substr(copied));
  return Encoding::kEncoded;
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

// Everything after a leading "scheme://" or "//" up to the last "@", for a text that does not
// read as a URL with a host: its user information, and perhaps more, goes.
std::string withoutLastAt(std::string_view text) {
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  std::size_t start = 0;
  while (start < text.size() && isSchemeByte(text[start])) ++start;
  if (text.substr(start).starts_with("://")) {
    start += 3;
  } else {
    start = text.starts_with("//") ? 2 : 0;
  }
  return std::string(text.substr(0, start)).append(text.substr(at + 1));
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
  if (!parsed && encodeForStrictReading(text, storage) == Encoding::kEncoded)
    parsed = parseStrict(storage);
  return parsed;
}

std::string_view sourceOf(std::string_view text, const boost::urls::url_view& url,
                          std::string_view part) {
  const char* read = url.buffer().data();
  const auto from = static_cast<std::size_t>(part.data() - read);
  if (read == text.data()) return text.substr(from, part.size());
  // Up to the end of the authority the encoding only made each non-ASCII byte three.
  std::size_t i = 0;
  std::size_t j = 0;
  const auto sourceAt = [&](std::size_t readAt) {
    for (; j < readAt && i < text.size(); ++i) j += isASCII(text[i]) ? 1 : 3;
    return i;
  };
  const std::size_t begin = sourceAt(from);
  return text.substr(begin, sourceAt(from + part.size()) - begin);
}

std::string withoutUserInfo(std::string_view url) {
  std::string storage;
  const auto parsed = parseLenientURL(url, storage);
  if (!parsed || parsed->encoded_host().empty()) return withoutLastAt(url);
  if (!parsed->has_userinfo()) return std::string(url);
  // The user information and the "@" after it.
  const std::string_view userinfo = sourceOf(url, *parsed, parsed->encoded_userinfo());
  const auto from = static_cast<std::size_t>(userinfo.data() - url.data());
  return std::string(url.substr(0, from)).append(url.substr(from + userinfo.size() + 1));
}

}  // namespace sondrel::text
