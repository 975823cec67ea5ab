/*
 * Builds the configuration in layers, the TOML file over the defaults and the environment over
 * both. The decode functions serve two passes: load runs them over the parsed file to fill a
 * Config, and describe runs them without a table to list the settings, so a setting added there
 * appears in both. What is wrong in the file's syntax or refused by a decode function ends the
 * loading, while unusable environment values only add a warning. Durations stay as text in the
 * record, and the Config getters turn them into times with a fallback.
 */
#include "config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "config/cpus.h"
#include "config/duration.h"
#include "config/table_reader.h"
#include "text/quote.h"
#include "text/strings.h"

namespace sondrel::config {

namespace {

void decodeServer(const TableReader& root, ServerConfig& server) {
  const TableReader t = root.table("server");
  t.read("address", server.address);
  t.read("port", server.port);
  t.read("http_timeout", server.httpTimeout);
  // Read as 64 bits and narrowed afterwards, so that a huge value is capped and does not wrap:
  // 5000000000 becomes INT_MAX, 2147483647.
  std::int64_t threads = server.threads;
  t.read("threads", threads, Summary::yes);
  // Zero or less means one loop per CPU the process may use.
  server.threads =
      threads < 1 ? usableCPUs() : static_cast<int>(std::min<std::int64_t>(threads, INT_MAX));
  t.read("name", server.name);
  t.read("base_url", server.baseURL);
  // It is written into documents that clients fetch and follow.
  if (!server.baseURL.empty() && !server.baseURL.starts_with("http://") &&
      !server.baseURL.starts_with("https://")) {
    t.refuse("base_url", "expected an http or https URL");
  }
  t.read("cors_origins", server.corsOrigins);
  t.read("shutdown_grace", server.shutdownGrace);
  t.read("own_http_client", server.ownHTTPClient);
}

// The names of the upstream's engines, as -check-config shows the list.
std::string engineNames(const std::vector<UpstreamEngine>& engines) {
  std::vector<std::string> names;
  for (const UpstreamEngine& engine : engines) names.push_back(engine.name);
  return "[" + text::join(names, ", ") + "]";
}

void decodeUpstream(const TableReader& root, UpstreamConfig& upstream) {
  const TableReader t = root.table("upstream");
  t.read("url", upstream.url, Summary::yes);
  t.read("forward_categories", upstream.forwardCategories);
  const std::vector<TableReader> engines = t.tables("engines", engineNames(upstream.engines));
  // Without engine tables the list that `upstream` already holds stays as it is.
  if (engines.empty()) return;
  // The file's list replaces the earlier one whole; entries are not merged by name. Sizing it once
  // also keeps the references taken in the loop valid.
  upstream.engines.assign(engines.size(), {});
  for (std::size_t i = 0; i < engines.size(); ++i) {
    UpstreamEngine& engine = upstream.engines[i];
    engines[i].read("name", engine.name);
    // Trimming is for the test only: a name of nothing but blanks is refused, but an accepted one
    // is stored as written.
    if (text::trimSpace(engine.name).empty()) engines[i].refuse("name", "expected a name");
    engines[i].read("categories", engine.categories);
    engines[i].read("shortcut", engine.shortcut);
  }
}

void decodeLog(const TableReader& root, LogConfig& log) {
  const TableReader t = root.table("log");
  t.read("access", log.access);
  t.read("queries", log.queries);
  // The enum passes through its text so that it can be read and listed like other strings.
  // Starting from the present value lets a file without the key pass the check below.
  std::string format = log.format == LogFormat::json ? "json" : "text";
  t.read("format", format);
  if (format == "text") {
    log.format = LogFormat::text;
  } else if (format == "json") {
    log.format = LogFormat::json;
  } else {
    t.refuse("format", "expected \"text\" or \"json\", found " + text::quote(format));
  }
}

void decodeEngines(const TableReader& root, EnginesConfig& engines) {
  const TableReader t = root.table("engines");
  t.read("local_ported", engines.localPorted, Summary::yes);
  t.read("user_agent_url", engines.userAgentURL);

  const TableReader brave = t.table("brave");
  // Secrets go through readSecret so that a listing shows "set" or "not set" in place of the key;
  // a plain read here would print it with -check-config.
  brave.readSecret("api_key", engines.brave.apiKey, Summary::yes);
  brave.readSecret("access_token", engines.brave.accessToken, Summary::yes);
  brave.read("base_url", engines.brave.baseURL);

  const TableReader qwant = t.table("qwant");
  qwant.read("category", engines.qwant.category);
  qwant.read("results_per_page", engines.qwant.resultsPerPage);
  qwant.read("api_base_url", engines.qwant.apiBaseURL);
  qwant.read("lite_base_url", engines.qwant.liteBaseURL);
  qwant.read("internal_domain", engines.qwant.internalDomain);
  qwant.read("sponsored_domain", engines.qwant.sponsoredDomain);

  t.table("wikipedia").read("base_url", engines.wikipedia.baseURL);
  t.table("arxiv").read("base_url", engines.arxiv.baseURL);
  t.table("crossref").read("base_url", engines.crossref.baseURL);
}

void decodeSearch(const TableReader& root, SearchConfig& search) {
  const TableReader t = root.table("search");
  t.read("concurrent", search.concurrent, Summary::yes);
  t.read("on_engine_error", search.onEngineError, Summary::yes);
  if (search.onEngineError != "fail" && search.onEngineError != "report") {
    t.refuse("on_engine_error",
             "expected \"fail\" or \"report\", found " + text::quote(search.onEngineError));
  }
  t.read("deadline", search.deadline, Summary::yes);
  t.read("suspend_after", search.suspendAfter, Summary::yes);
  t.read("suspend_for", search.suspendFor, Summary::yes);
  // A negative count becomes 0, which means that engines are never paused: -2 acts like 0.
  search.suspendAfter = std::max<std::int64_t>(search.suspendAfter, 0);
}

// Every setting of the file, read from `root` onto `cfg`.
void decode(const TableReader& root, Config& cfg) {
  // The order of these calls is the order of the settings in describe, and so in the output of
  // -check-config.
  decodeServer(root, cfg.server);
  decodeUpstream(root, cfg.upstream);
  decodeEngines(root, cfg.engines);
  decodeSearch(root, cfg.search);
  root.table("ui").read("enabled", cfg.ui.enabled);
  decodeLog(root, cfg.log);
  root.table("metrics").read("listen", cfg.metrics.listen);
}

// The text as a duration when it reads as a positive one.
std::optional<std::chrono::nanoseconds> positiveDuration(std::string_view text) {
  const auto d = parseDuration(text);
  // Zero is rejected along with negative and unreadable texts, so callers need only one test
  // before they fall back.
  if (d && *d > std::chrono::nanoseconds::zero()) return d;
  return std::nullopt;
}

std::string notADuration(std::string_view value, std::string_view used) {
  return text::quote(value) + " is not a positive duration, using " + text::quote(used);
}

// Reads errno, so it has to run before any call that may change it; readFile builds its error
// ahead of the close for this reason.
Error systemError(std::string_view what) {
  return Error(std::string(what) + ": " + text::lowerInitial(std::strerror(errno)));
}

// Reads until end of file and does not ask for the size first, so a source without a known size,
// such as a pipe, is taken whole too.
Result<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(systemError("open"));
  std::string content;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal that interrupts the read is no failure; the same read is tried again.
      if (errno == EINTR) continue;
      Error error = systemError("read");
      ::close(fd);
      return fail(std::move(error));
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

Result<toml::table> parseTOML(const std::string& content, const std::string& path) {
  try {
    return toml::parse(content, path);
  } catch (const toml::parse_error& e) {
    std::string msg = "line " + std::to_string(e.source().begin.line) + ", column " +
                      std::to_string(e.source().begin.column) + ": ";
    return fail(msg + text::lowerInitial(e.description()));
  }
}

// On failure `cfg` may be partly overwritten, so the caller has to discard it, as load does.
Result<void> decodeFile(const std::string& path, Config& cfg) {
  auto content = readFile(path);
  if (!content) return fail(content.error());
  auto table = parseTOML(*content, path);
  if (!table) return fail(table.error());
  ReadSession session;
  decode(TableReader(&*table, "", session), cfg);
  if (session.error) return fail(std::move(*session.error));
  // Needs the session that decode has filled, so it comes after it. Keys that nothing reads are
  // warnings, not errors.
  for (std::string& line : unknownKeys(*table, session, path)) cfg.warnings.push_back(line);
  if (!positiveDuration(cfg.server.httpTimeout)) {
    const std::string builtIn = ServerConfig().httpTimeout;
    cfg.warnings.push_back(path + ": server.http_timeout " +
                           notADuration(cfg.server.httpTimeout, builtIn));
    // The text itself is replaced, not just passed over, so that a later warning about
    // HTTP_TIMEOUT quotes a value that works.
    cfg.server.httpTimeout = builtIn;
  }
  return {};
}

struct LeadingInteger {
  std::int64_t value;
  bool whole;  // nothing but blanks before and after it
};

// A fixed set that does not depend on the locale, unlike std::isspace; vertical tab and form feed
// do not count.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A decimal integer at the start of `s` after leading blanks; what follows it is passed over,
// and told in `whole`.
std::optional<LeadingInteger> leadingInteger(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  bool negative = false;
  // At most one sign is taken: in "+-5" the minus is left over and fails the digit test below.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
  // Parsed without a sign because the magnitude of the lowest value, 9223372036854775808, does not
  // fit in a signed 64-bit integer. The limit below is therefore one higher for negative numbers.
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), magnitude);
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (ec != std::errc() || magnitude > limit) return std::nullopt;
  // The subtraction wraps in unsigned arithmetic, where negating the lowest signed value would
  // overflow: a magnitude of 5 gives 2^64 - 5, which converts to -5. As a whole, " 8080x" yields
  // 8080 with `whole` false, and "-12 " yields -12 with `whole` true.
  return LeadingInteger{.value = negative ? static_cast<std::int64_t>(0 - magnitude)
                                          : static_cast<std::int64_t>(magnitude),
                        .whole = std::all_of(end, s.data() + s.size(), isBlank)};
}

// The variable's value; empty when it is unset or empty.
std::string_view env(const char* name) {
  // The view points into the environment itself, so it holds only while the variable is not
  // changed; what is kept has to be copied into a string.
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

std::chrono::nanoseconds Config::httpTimeout() const {
  if (const auto d = positiveDuration(server.httpTimeout)) return *d;
  return *positiveDuration(ServerConfig().httpTimeout);  // the built-in text always reads
}

std::chrono::nanoseconds Config::shutdownGrace() const {
  const auto d = parseDuration(server.shutdownGrace);
  if (d && *d >= std::chrono::nanoseconds::zero()) return *d;
  // The dereference relies on the default text in config.h being a readable duration, and so do
  // the other getters: a default that does not parse would leave an empty optional here.
  return *parseDuration(ServerConfig().shutdownGrace);
}

bool Config::reportsEngineFailures() const { return search.onEngineError == "report"; }

std::chrono::nanoseconds Config::searchDeadline() const {
  if (const auto d = positiveDuration(search.deadline)) return *d;
  // The fallback has two steps: with an empty deadline and an http_timeout of "5s" a search gets 5
  // seconds, and if that text is unusable too, the built-in time-out.
  return httpTimeout();
}

std::chrono::nanoseconds Config::suspendFor() const {
  if (const auto d = positiveDuration(search.suspendFor)) return *d;
  return *positiveDuration(SearchConfig().suspendFor);
}

// Entries "wikipedia,arxiv" and "qwant" give three names, while a single blank entry gives the
// built-in list.
std::vector<std::string> Config::localEngines() const {
  std::vector<std::string> names;
  for (const std::string& entry : engines.localPorted) {
    for (std::string& name : text::splitCSV(entry)) names.push_back(std::move(name));
  }
  if (names.empty()) return EnginesConfig().localPorted;
  return names;
}

Config defaultConfig() {
  Config cfg;
  // The one default that depends on the machine: a bare Config() has 1 here.
  cfg.server.threads = usableCPUs();
  return cfg;
}

Result<Config> load(const std::string& path, MissingFile missing) {
  Config cfg = defaultConfig();
  struct stat st{};
  // A path that cannot even be looked up (most often: no such file) means "no file".
  if (::stat(path.c_str(), &st) == 0) {
    // A file that stat finds but that cannot be opened or decoded ends the loading; it is not
    // treated as absent.
    if (auto r = decodeFile(path, cfg); !r) return fail(r.error().wrap("parse config " + path));
  } else if (missing == MissingFile::warn) {
    const std::string why = text::lowerInitial(std::strerror(errno));  // before errno changes
    cfg.warnings.push_back("config file " + path + ": " + why +
                           ", starting with the built-in defaults");
  }
  // Runs last, with or without a file, so that a variable wins over the file's value.
  applyEnvOverrides(cfg);
  return cfg;
}

void applyEnvOverrides(Config& cfg) {
  // curl's own choice of variables for http:// URLs (it takes no HTTP_PROXY, which a CGI
  // request could set).
  cfg.proxyFromEnvironment =
      !env("http_proxy").empty() || !env("ALL_PROXY").empty() || !env("all_proxy").empty();
  if (const auto v = env("PORT"); !v.empty()) {
    const auto port = leadingInteger(v);
    // A leading number is used even with text behind it: "9000abc" sets 9000 and warns, while
    // "abc" keeps the earlier port and warns.
    if (port) cfg.server.port = port->value;
    if (!port || !port->whole) {
      cfg.warnings.push_back("PORT " + text::quote(v) +
                             (port ? " has text after the number" : " is not a number") +
                             ", using " + std::to_string(cfg.server.port));
    }
  }
  if (const auto v = env("HTTP_TIMEOUT"); positiveDuration(v)) {
    cfg.server.httpTimeout = v;
  } else if (!v.empty()) {
    cfg.warnings.push_back("HTTP_TIMEOUT " + notADuration(v, cfg.server.httpTimeout));
  }
  if (const auto v = env("UPSTREAM_SONDREL_URL"); !v.empty()) {
    cfg.upstream.url = v;
    // Makes a later message about the URL name the variable and not the file's key. The member is
    // a string_view, so it needs text that outlives the Config, as a literal does.
    cfg.upstream.urlSetting = "UPSTREAM_SONDREL_URL";
  }
  const auto localPorted = env("LOCAL_PORTED_ENGINES");
  if (auto names = text::splitCSV(localPorted); !names.empty()) {
    // Replaces the file's list, it does not add to it.
    cfg.engines.localPorted = std::move(names);
  } else if (!localPorted.empty()) {
    cfg.warnings.push_back("LOCAL_PORTED_ENGINES " + text::quote(localPorted) +
                           " names no engine, using " + text::join(cfg.localEngines(), ","));
  }
  // An empty variable cannot clear a key that the file sets.
  if (const auto v = env("BRAVE_API_KEY"); !v.empty()) cfg.engines.brave.apiKey = v;
  if (const auto v = env("BRAVE_ACCESS_TOKEN"); !v.empty()) cfg.engines.brave.accessToken = v;
}

// Works on a copy because the decode functions write to the record they are given. The local
// engines are put in as localEngines() resolves them, so the listing shows the names in use and
// not the raw entries.
std::vector<Setting> describe(const Config& cfg) {
  Config shown = cfg;
  shown.engines.localPorted = cfg.localEngines();
  std::vector<Setting> settings;
  ReadSession session;
  session.described = &settings;
  // The null table stands for no file: the values already in `shown` are what gets listed.
  decode(TableReader(nullptr, "", session), shown);
  return settings;
}

}  // namespace sondrel::config
