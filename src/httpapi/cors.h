// Cross-origin access for browser front ends: the origins a configuration lists get
// Access-Control-Allow-Origin on their replies, and their OPTIONS preflights are answered.
// Origins not listed get no CORS headers, so the browser keeps the reply from their pages.
#pragma once

#include <string>
#include <vector>

#include "net/http_server.h"

namespace sondrel::httpapi {

class CorsPolicy {
 public:
  // "*" allows every origin. The others are compared without regard to ASCII case, as
  // scheme and host are, and without a trailing "/".
  explicit CorsPolicy(const std::vector<std::string>& origins);

  // Whether any origin is allowed; without one, nothing here touches a request.
  bool enabled() const { return anyOrigin_ || !origins_.empty(); }

  // A browser's preflight: OPTIONS with Origin and Access-Control-Request-Method.
  static bool isPreflight(const net::ServerRequest& r);

  // 204 to a preflight, with the allowed methods and request headers when its origin is
  // allowed, and without any CORS header when it is not.
  net::ServerReply preflightReply(const net::ServerRequest& r) const;

  // Adds Access-Control-Allow-Origin to `reply` when the request's origin is allowed.
  void allow(const net::ServerRequest& r, net::ServerReply& reply) const;

 private:
  bool allows(std::string_view origin) const;

  bool anyOrigin_ = false;
  std::vector<std::string> origins_;  // lower case, no trailing "/"
};

}  // namespace sondrel::httpapi
