/*
 * Joins a base and a path after stripping all slashes where they meet: "base//" and "/v3" give
 * "base/v3".
 */
#include "engines/settings.h"

namespace sondrel::engines {

std::string joinURL(const std::string& base, const std::string& path) {
  std::string_view head = base;
  while (head.ends_with('/')) head.remove_suffix(1);
  std::string_view tail = path;
  while (tail.starts_with('/')) tail.remove_prefix(1);
  std::string url;
  url.reserve(head.size() + 1 + tail.size());
  url.append(head).append("/").append(tail);
  return url;
}

}  // namespace sondrel::engines
