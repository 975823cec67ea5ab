// Server configuration: built-in defaults, then an optional TOML file, then environment
// variables. Read once at start-up and only read afterwards. The defaults written here are
// the only ones: the parts of the server get every setting from this record.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace sondrel::config {

struct ServerConfig {
  std::int64_t Port = 8080;
  std::string HTTPTimeout = "10s";  // a duration text, read by Config::HTTPTimeout()
  int Threads = 1;                  // event loops; defaultConfig() sets the number of cores

  friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

struct UpstreamConfig {
  std::string URL;  // empty: no upstream
  // Where URL was set, for messages about it: the file's key or the environment variable.
  std::string_view URLSetting = "upstream.url";

  friend bool operator==(const UpstreamConfig&, const UpstreamConfig&) = default;
};

struct BraveConfig {
  std::string APIKey;
  std::string AccessToken;
  std::string BaseURL = "https://api.search.brave.com";

  friend bool operator==(const BraveConfig&, const BraveConfig&) = default;
};

// Category and ResultsPerPage are read and type-checked only: the engine is always built
// with its own fixed values, which equal these defaults.
struct QwantConfig {
  std::string Category = "web-lite";
  std::int64_t ResultsPerPage = 10;
  std::string APIBaseURL = "https://api.qwant.com";
  std::string LiteBaseURL = "https://lite.qwant.com";
  std::string InternalDomain = "qwant.com";
  std::string SponsoredDomain = "bing.com";

  friend bool operator==(const QwantConfig&, const QwantConfig&) = default;
};

struct WikipediaConfig {
  std::string BaseURL = "https://{lang}.wikipedia.org";

  friend bool operator==(const WikipediaConfig&, const WikipediaConfig&) = default;
};

struct ArxivConfig {
  std::string BaseURL = "https://export.arxiv.org";

  friend bool operator==(const ArxivConfig&, const ArxivConfig&) = default;
};

struct CrossrefConfig {
  std::string BaseURL = "https://api.crossref.org";

  friend bool operator==(const CrossrefConfig&, const CrossrefConfig&) = default;
};

struct EnginesConfig {
  std::vector<std::string> LocalPorted = {"wikipedia", "arxiv", "crossref", "braveapi", "qwant"};
  BraveConfig Brave;
  QwantConfig Qwant;
  WikipediaConfig Wikipedia;
  ArxivConfig Arxiv;
  CrossrefConfig Crossref;
  std::string UserAgentURL = "https://github.com/sondreld/sondreld";

  friend bool operator==(const EnginesConfig&, const EnginesConfig&) = default;
};

struct Config {
  ServerConfig Server;
  UpstreamConfig Upstream;
  EnginesConfig Engines;

  // Server.HTTPTimeout as a duration; the built-in one when it cannot be read or is not
  // positive.
  std::chrono::nanoseconds HTTPTimeout() const;

  // The engines run in this process: Engines.LocalPorted with each entry split at commas, as
  // the environment variable is, and blank names dropped; the built-in list when that leaves
  // none, so that an empty list never means "no local engines".
  std::vector<std::string> LocalEngines() const;

  friend bool operator==(const Config&, const Config&) = default;
};

// Every built-in default.
Config defaultConfig();

// Defaults, then the file at `path` when it exists, then the environment.
Result<Config> Load(const std::string& path);

// PORT, HTTP_TIMEOUT, UPSTREAM_SONDREL_URL, LOCAL_PORTED_ENGINES, BRAVE_API_KEY and
// BRAVE_ACCESS_TOKEN; unset or empty variables change nothing.
void applyEnvOverrides(Config& cfg);

}  // namespace sondrel::config
