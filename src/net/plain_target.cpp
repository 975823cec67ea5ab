/*
 * Cuts a URL into the pieces an exchange needs, returning nullopt at the first thing it will not
 * interpret. The whole text is checked for its scheme and bytes, then split into authority and
 * rest, and the authority into host and port. Both must pass their checks before any piece of the
 * result is built.
 */
#include "net/plain_target.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <charconv>

namespace sondrel::net {
namespace {

constexpr std::string_view kScheme = "http://";
constexpr unsigned short kDefaultPort = 80;

// Printable ASCII only: curl encodes or refuses the rest, and "#" starts a fragment it drops.
bool plainBytes(std::string_view text) {
  // Bytes from 0x80 up fail one of the two bounds whether char is signed or not.
  return std::ranges::all_of(text, [](char c) { return c > ' ' && c < '\x7f' && c != '#'; });
}

bool literalAddress(const std::string& host, bool bracketed) {
  boost::system::error_code error;
  if (bracketed) {
    boost::asio::ip::make_address_v6(host, error);
  } else {
    boost::asio::ip::make_address_v4(host, error);
  }
  return !error;
}

std::optional<unsigned short> portOf(std::string_view digits) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Parsing stops at the first non-digit, so the end check is what refuses "80x"; 65536 fits in
  // unsigned and needs the range check.
  if (digits.empty() || digits.front() == '+' || error != std::errc() ||
      end != digits.data() + digits.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<unsigned short>(value);
}

}  // namespace

std::optional<PlainTarget> plainTarget(std::string_view url) {
  if (!url.starts_with(kScheme) || !plainBytes(url)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const std::size_t authorityEnd = std::min(url.find_first_of("/?"), url.size());
  std::string_view authority = url.substr(0, authorityEnd);
  std::string_view rest = url.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host;
  std::string_view portText;
  bool bracketed = false;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    bracketed = true;
    authority.remove_prefix(close + 1);
    if (!authority.empty() && !authority.starts_with(':')) return std::nullopt;
    portText = authority.empty() ? std::string_view{} : authority.substr(1);
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  const bool hasPort = !portText.empty() || authority.ends_with(':');
  std::optional<unsigned short> port = hasPort ? portOf(portText) : kDefaultPort;
  std::string hostText(host);
  if (!port || !((!bracketed && hostText == "localhost") || literalAddress(hostText, bracketed))) {
    return std::nullopt;
  }

  std::string shownHost;
  shownHost.reserve(hostText.size() + 2);
  if (bracketed) shownHost.push_back('[');
  shownHost.append(hostText);
  if (bracketed) shownHost.push_back(']');
  // The origin names the port even when it is 80, so URLs with and without ":80" share
  // connections.
  std::string hostPort = shownHost;
  hostPort.append(":").append(std::to_string(*port));
  std::string requestTarget;
  requestTarget.reserve(rest.size() + 1);
  // A query straight after the authority needs a path before it: "?q=1" becomes "/?q=1".
  if (!rest.starts_with('/')) requestTarget.push_back('/');
  requestTarget.append(rest);
  // Members are initialised in declaration order: hostHeader copies hostPort before origin moves
  // it away.
  return PlainTarget{.host = std::move(hostText),
                     .port = *port,
                     .hostHeader = *port == kDefaultPort ? std::move(shownHost) : hostPort,
                     .requestTarget = std::move(requestTarget),
                     .origin = std::move(hostPort)};
}

}  // namespace sondrel::net
