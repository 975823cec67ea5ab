/*
 * Tries the request's token sources in turn, trimming each.
 */
#include "search/access_token.h"

#include "text/strings.h"

namespace sondrel::search {

std::string_view parseAccessToken(const RawSearchRequest& r, std::string_view formToken) {
  constexpr std::string_view kBearer = "Bearer ";
  // A bare "Bearer " is no longer than the prefix and falls through to the other sources.
  if (r.authorization.size() > kBearer.size() && r.authorization.starts_with(kBearer)) {
    return text::trimSpace(r.authorization.substr(kBearer.size()));
  }
  for (const std::string_view header : {r.searchToken, r.braveAccessToken}) {
    if (const auto v = text::trimSpace(header); !v.empty()) return v;
  }
  return text::trimSpace(formToken);
}

}  // namespace sondrel::search
