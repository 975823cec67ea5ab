#include "httpapi/cors.h"

#include <algorithm>

#include "text/strings.h"

namespace sondrel::httpapi {
namespace {

namespace http = boost::beast::http;

std::string normalOrigin(std::string_view origin) {
  origin = text::trimSpace(origin);
  while (origin.ends_with('/')) origin.remove_suffix(1);
  return text::toLowerASCII(origin);
}

// The token headers are those /search reads; Content-Type lets a page post a form body.
constexpr std::string_view kAllowedHeaders =
    "Authorization, X-Search-Token, X-Brave-Access-Token, Content-Type";
constexpr std::string_view kAllowedMethods = "GET, POST, OPTIONS";
// Browsers cap it lower anyway; ten minutes spares most of the preflights of a session.
constexpr std::string_view kMaxAgeSeconds = "600";

}  // namespace

CorsPolicy::CorsPolicy(const std::vector<std::string>& origins) {
  for (const std::string& origin : origins) {
    std::string normal = normalOrigin(origin);
    if (normal == "*") {
      anyOrigin_ = true;
    } else if (!normal.empty()) {
      origins_.push_back(std::move(normal));
    }
  }
}

bool CorsPolicy::isPreflight(const net::ServerRequest& r) {
  return r.method() == http::verb::options && r.count(http::field::origin) != 0 &&
         r.count(http::field::access_control_request_method) != 0;
}

net::ServerReply CorsPolicy::preflightReply(const net::ServerRequest& r) const {
  net::ServerReply reply{http::status::no_content, r.version()};
  allow(r, reply);
  if (reply.count(http::field::access_control_allow_origin) != 0) {
    reply.set(http::field::access_control_allow_methods, kAllowedMethods);
    reply.set(http::field::access_control_allow_headers, kAllowedHeaders);
    reply.set(http::field::access_control_max_age, kMaxAgeSeconds);
  }
  return reply;
}

void CorsPolicy::allow(const net::ServerRequest& r, net::ServerReply& reply) const {
  if (!enabled()) return;
  // The answer depends on the origin unless every origin gets the same one.
  if (!anyOrigin_) reply.set(http::field::vary, "Origin");
  const std::string_view origin = r[http::field::origin];
  if (origin.empty() || !allows(origin)) return;
  reply.set(http::field::access_control_allow_origin, anyOrigin_ ? std::string_view("*") : origin);
}

bool CorsPolicy::allows(std::string_view origin) const {
  return anyOrigin_ || std::ranges::find(origins_, normalOrigin(origin)) != origins_.end();
}

}  // namespace sondrel::httpapi
