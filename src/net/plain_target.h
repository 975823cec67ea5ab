// The http:// URLs that sondreld's own HTTP/1.1 client takes: a literal address or
// "localhost", no user information, no fragment, nothing that curl would have to encode or
// reinterpret. Every other URL is left to curl, which reads URLs far more leniently.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sondrel::net {

struct PlainTarget {
  std::string host;           // an IPv4 or IPv6 address (without brackets), or "localhost"
  unsigned short port;        // 80 unless the URL names one
  std::string hostHeader;     // as curl sends it: the port only when it is not 80
  std::string requestTarget;  // the path and query, "/" when the URL has neither
  std::string origin;         // host and port, naming the connections that may serve it

  friend bool operator==(const PlainTarget&, const PlainTarget&) = default;
};

std::optional<PlainTarget> plainTarget(std::string_view url);

}  // namespace sondrel::net
