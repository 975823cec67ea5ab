// Where the local engines send their requests. Every outside service's address is a
// setting so that tests and operators (mirrors, proxies) can point an engine elsewhere.
// Each engine appends its own path to its base URL. The values, defaults included, come from
// the configuration; a field left empty names nothing.
#pragma once

#include <string>

namespace sondrel::engines {

struct EngineSettings {
  // "{lang}" is replaced by the language code that the engine works out.
  std::string wikipediaBaseURL;
  std::string arxivBaseURL;
  std::string crossrefBaseURL;
  std::string braveBaseURL;
  std::string qwantAPIBaseURL;
  std::string qwantLiteBaseURL;
  // Links to the search service's own pages, dropped from lite page results.
  std::string qwantInternalDomain;
  // The advertising network whose links the lite page shows as sponsored results.
  std::string qwantSponsoredDomain;
  // The contact URL inside the engines' User-Agent header.
  std::string projectURL;
};

// `base` followed by `path` with exactly one "/" between them.
std::string joinURL(const std::string& base, const std::string& path);

}  // namespace sondrel::engines
