// Where the local engines send their requests. Every outside service's address is a
// setting so that tests and operators (mirrors, proxies) can point an engine elsewhere.
// Each engine appends its own path to its base URL.
#pragma once

#include <string>

namespace sondrel::engines {

struct EngineSettings {
  // "{lang}" is replaced by the language code that the engine works out.
  std::string wikipediaBaseURL = "https://{lang}.wikipedia.org";
  std::string arxivBaseURL = "https://export.arxiv.org";
  std::string crossrefBaseURL = "https://api.crossref.org";
  std::string braveBaseURL = "https://api.search.brave.com";
  std::string qwantAPIBaseURL = "https://api.qwant.com";
  std::string qwantLiteBaseURL = "https://lite.qwant.com";
  // Links to the search service's own pages, dropped from lite page results.
  std::string qwantInternalDomain = "qwant.com";
  // The advertising network whose links the lite page shows as sponsored results.
  std::string qwantSponsoredDomain = "bing.com";
  // The contact URL inside the engines' User-Agent header.
  std::string projectURL = "https://github.com/sondreld/sondreld";
};

// `base` followed by `path` with exactly one "/" between them.
std::string joinURL(const std::string& base, const std::string& path);

}  // namespace sondrel::engines
