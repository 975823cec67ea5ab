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
  std::string address;  // an IP address to listen on; empty: every interface
  std::int64_t port = 8080;
  std::string httpTimeout = "10s";  // a duration text, read by Config::httpTimeout()
  int threads = 1;                // event loops; defaultConfig() sets the CPUs the process may use
  std::string name = "sondreld";  // what clients show the server as (OpenSearch ShortName)
  // Where clients reach the server ("https://search.example"), behind a proxy; empty: the
  // request's Host. An http or https URL.
  std::string baseURL;
  // Browser origins that may call the JSON endpoints ("*": any); empty: no CORS headers.
  std::vector<std::string> corsOrigins;
  // After SIGTERM or SIGINT: how long the requests in progress may take before they are cut.
  std::string shutdownGrace = "10s";  // a duration text, read by Config::shutdownGrace()
  // Plain http:// requests to a literal address or localhost on sondreld's own HTTP/1.1 client
  // (everything else, and every reply it leaves, on curl); false: all on curl.
  bool ownHTTPClient = true;

  friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

// An engine the upstream runs, as /config describes it to clients.
struct UpstreamEngine {
  std::string name;
  std::vector<std::string> categories;
  std::string shortcut;  // empty: none

  friend bool operator==(const UpstreamEngine&, const UpstreamEngine&) = default;
};

struct UpstreamConfig {
  std::string url;  // empty: no upstream
  std::vector<UpstreamEngine> engines;
  // Where URL was set, for messages about it: the file's key or the environment variable.
  std::string_view urlSetting = "upstream.url";
  // A request that names no engines sends its categories without a local rule to the upstream.
  bool forwardCategories = false;

  friend bool operator==(const UpstreamConfig&, const UpstreamConfig&) = default;
};

struct BraveConfig {
  std::string apiKey;
  std::string accessToken;
  std::string baseURL = "https://api.search.brave.com";

  friend bool operator==(const BraveConfig&, const BraveConfig&) = default;
};

// Category and ResultsPerPage are read and type-checked only: the engine is always built
// with its own fixed values, which equal these defaults.
struct QwantConfig {
  std::string category = "web-lite";
  std::int64_t resultsPerPage = 10;
  std::string apiBaseURL = "https://api.qwant.com";
  std::string liteBaseURL = "https://lite.qwant.com";
  std::string internalDomain = "qwant.com";
  std::string sponsoredDomain = "bing.com";

  friend bool operator==(const QwantConfig&, const QwantConfig&) = default;
};

struct WikipediaConfig {
  std::string baseURL = "https://{lang}.wikipedia.org";

  friend bool operator==(const WikipediaConfig&, const WikipediaConfig&) = default;
};

struct ArxivConfig {
  std::string baseURL = "https://export.arxiv.org";

  friend bool operator==(const ArxivConfig&, const ArxivConfig&) = default;
};

struct CrossrefConfig {
  std::string baseURL = "https://api.crossref.org";

  friend bool operator==(const CrossrefConfig&, const CrossrefConfig&) = default;
};

struct EnginesConfig {
  std::vector<std::string> localPorted = {"wikipedia", "arxiv", "crossref", "braveapi", "qwant"};
  BraveConfig brave;
  QwantConfig qwant;
  WikipediaConfig wikipedia;
  ArxivConfig arxiv;
  CrossrefConfig crossref;
  std::string userAgentURL = "https://github.com/sondreld/sondreld";

  friend bool operator==(const EnginesConfig&, const EnginesConfig&) = default;
};

// The results page for people in a browser: a search form at "/" and format=html.
struct UIConfig {
  bool enabled = false;  // off: "/" is not found and format=html is not implemented

  friend bool operator==(const UIConfig&, const UIConfig&) = default;
};

enum class LogFormat { text, json };

struct LogConfig {
  bool access = false;  // one line per reply
  LogFormat format = LogFormat::text;
  bool queries = false;  // search terms are private: off, no log line carries them

  friend bool operator==(const LogConfig&, const LogConfig&) = default;
};

struct MetricsConfig {
  std::string listen;  // "host:port" of the metrics listener; empty: none

  friend bool operator==(const MetricsConfig&, const MetricsConfig&) = default;
};

// How a search asks its engines.
struct SearchConfig {
  bool concurrent = false;             // the local engines and the upstream at once
  std::string onEngineError = "fail";  // "fail" (the first error is a 500) or "report"
  // "report" only: the longest a search waits, a duration text; empty: the HTTP time-out.
  std::string deadline;
  std::int64_t suspendAfter = 3;   // failures in a row that pause an engine; 0: never
  std::string suspendFor = "60s";  // the first pause, doubled per further failure

  friend bool operator==(const SearchConfig&, const SearchConfig&) = default;
};

struct Config {
  ServerConfig server;
  UpstreamConfig upstream;
  EnginesConfig engines;
  UIConfig ui;
  LogConfig log;
  MetricsConfig metrics;
  // What loading found wrong and went on from, one line each: unknown keys, a file that was
  // asked for and is not there, environment values that cannot be used.
  std::vector<std::string> warnings;
  SearchConfig search;
  // http_proxy, ALL_PROXY or all_proxy is set: plain http:// requests go through a proxy,
  // which only curl follows.
  bool proxyFromEnvironment = false;

  // server.httpTimeout as a duration; the built-in one when it cannot be read or is not
  // positive.
  std::chrono::nanoseconds httpTimeout() const;
  // server.shutdownGrace as a duration; zero is allowed (cut at once), and the built-in one
  // stands in for a text that cannot be read or is negative.
  std::chrono::nanoseconds shutdownGrace() const;

  // search.onEngineError is "report".
  bool reportsEngineFailures() const;
  // search.deadline as a duration; the HTTP time-out when it is empty, cannot be read or is
  // not positive.
  std::chrono::nanoseconds searchDeadline() const;
  // search.suspendFor as a duration; the built-in one when it cannot be read or is not
  // positive.
  std::chrono::nanoseconds suspendFor() const;

  // The engines run in this process: engines.localPorted with each entry split at commas, as
  // the environment variable is, and blank names dropped; the built-in list when that leaves
  // none, so that an empty list never means "no local engines".
  std::vector<std::string> localEngines() const;
  // Plain http:// requests may take the own client: server.ownHTTPClient, and no proxy.
  bool usesOwnHTTPClient() const { return server.ownHTTPClient && !proxyFromEnvironment; }

  friend bool operator==(const Config&, const Config&) = default;
};

// Every built-in default.
Config defaultConfig();

// A file that is not there: the default path may well be absent, a path the operator gave
// should not be.
enum class MissingFile { skip, warn };

// Defaults, then the file at `path` when it exists, then the environment.
Result<Config> load(const std::string& path, MissingFile missing = MissingFile::skip);

// PORT, HTTP_TIMEOUT, UPSTREAM_SONDREL_URL, LOCAL_PORTED_ENGINES, BRAVE_API_KEY and
// BRAVE_ACCESS_TOKEN; unset or empty variables change nothing. Also notes the proxy variables
// curl follows for http:// URLs (proxyFromEnvironment). A value that cannot be used
// changes nothing either and adds a warning that names the value used instead.
void applyEnvOverrides(Config& cfg);

// One setting with the value it has, as -check-config and the start-up summary show it.
struct Setting {
  std::string key;    // as in the file: "server.port"
  std::string value;  // as TOML writes it, URLs without user information; a secret as
                      // "set" or "not set"
  bool inSummary = false;

  friend bool operator==(const Setting&, const Setting&) = default;
};

// Every setting the file may hold, in the order they are read, with its value in `cfg`; the
// local engines as the planner gets them.
std::vector<Setting> describe(const Config& cfg);

}  // namespace sondrel::config
