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
#include <thread>

#include "config/duration.h"
#include "text/quote.h"
#include "text/strings.h"

namespace sondrel::config {

namespace {

int coreCount() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

std::string_view typeName(toml::node_type type) {
  switch (type) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a float";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

Error typeError(std::string_view key, std::string_view want, const toml::node& got) {
  std::string msg(key);
  msg.append(": expected ").append(want).append(", found ").append(typeName(got.type()));
  return Error(std::move(msg));
}

bool isArrayOfStrings(const toml::node& node) {
  const toml::array* array = node.as_array();
  return array != nullptr && std::all_of(array->begin(), array->end(),
                                         [](const toml::node& n) { return n.is_string(); });
}

// Decodes the keys of one table onto a record that already holds the defaults. Keys that
// the record does not know are ignored; the first value of a wrong type is kept as the error
// and stops further assignments.
class TableReader {
 public:
  TableReader(const toml::table* table, std::string prefix, std::optional<Error>& error)
      : table_(table), prefix_(std::move(prefix)), error_(error) {}

  // The sub-table `key`; a reader over nothing when it is absent or not a table.
  TableReader table(std::string_view key) const {
    const toml::node* node = find(key, "a table", [](const toml::node& n) { return n.is_table(); });
    return TableReader(node == nullptr ? nullptr : node->as_table(), path(key), error_);
  }

  void read(std::string_view key, std::string& out) const {
    if (const toml::node* node =
            find(key, "a string", [](const toml::node& n) { return n.is_string(); })) {
      out = node->as_string()->get();
    }
  }

  void read(std::string_view key, std::int64_t& out) const {
    if (const toml::node* node =
            find(key, "an integer", [](const toml::node& n) { return n.is_integer(); })) {
      out = node->as_integer()->get();
    }
  }

  void read(std::string_view key, bool& out) const {
    if (const toml::node* node =
            find(key, "a boolean", [](const toml::node& n) { return n.is_boolean(); })) {
      out = node->as_boolean()->get();
    }
  }

  void read(std::string_view key, std::vector<std::string>& out) const {
    const toml::node* node = find(key, "an array of strings", isArrayOfStrings);
    if (node == nullptr) return;
    std::vector<std::string> values;
    for (const toml::node& item : *node->as_array()) values.push_back(item.as_string()->get());
    out = std::move(values);
  }

 private:
  // The node under `key` when it has the wanted type; null when it is absent, when it has
  // another type (recorded as the error) or after an earlier error.
  const toml::node* find(std::string_view key, std::string_view want,
                         bool (*is)(const toml::node&)) const {
    if (table_ == nullptr || error_) return nullptr;
    const toml::node* node = table_->get(key);
    if (node == nullptr || is(*node)) return node;
    error_ = typeError(path(key), want, *node);
    return nullptr;
  }

  std::string path(std::string_view key) const {
    return prefix_.empty() ? std::string(key) : prefix_ + "." + std::string(key);
  }

  const toml::table* table_;
  std::string prefix_;
  std::optional<Error>& error_;
};

void decodeServer(const TableReader& root, ServerConfig& server) {
  const TableReader t = root.table("server");
  t.read("port", server.port);
  t.read("http_timeout", server.httpTimeout);
  std::int64_t threads = server.threads;
  t.read("threads", threads);
  // Zero or less means one loop per core.
  server.threads =
      threads < 1 ? coreCount() : static_cast<int>(std::min<std::int64_t>(threads, INT_MAX));
}

void decodeEngines(const TableReader& root, EnginesConfig& engines) {
  const TableReader t = root.table("engines");
  t.read("local_ported", engines.localPorted);
  t.read("user_agent_url", engines.userAgentURL);

  const TableReader brave = t.table("brave");
  brave.read("api_key", engines.brave.apiKey);
  brave.read("access_token", engines.brave.accessToken);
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

Result<void> decodeSearch(const TableReader& root, SearchConfig& search) {
  const TableReader t = root.table("search");
  t.read("concurrent", search.concurrent);
  t.read("on_engine_error", search.onEngineError);
  t.read("deadline", search.deadline);
  t.read("suspend_after", search.suspendAfter);
  t.read("suspend_for", search.suspendFor);
  search.suspendAfter = std::max<std::int64_t>(search.suspendAfter, 0);
  if (search.onEngineError != "fail" && search.onEngineError != "report") {
    return fail("search.on_engine_error: expected \"fail\" or \"report\", found " +
                text::quote(search.onEngineError));
  }
  return {};
}

Error systemError(std::string_view what) {
  return Error(std::string(what) + ": " + text::lowerInitial(std::strerror(errno)));
}

Result<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(systemError("open"));
  std::string content;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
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

Result<void> decodeFile(const std::string& path, Config& cfg) {
  auto content = readFile(path);
  if (!content) return fail(content.error());
  auto table = parseTOML(*content, path);
  if (!table) return fail(table.error());
  std::optional<Error> error;
  const TableReader root(&*table, "", error);
  decodeServer(root, cfg.server);
  const TableReader upstream = root.table("upstream");
  upstream.read("url", cfg.upstream.url);
  upstream.read("forward_categories", cfg.upstream.forwardCategories);
  decodeEngines(root, cfg.engines);
  auto search = decodeSearch(root, cfg.search);
  if (error) return fail(std::move(*error));
  return search;
}

// A decimal integer at the start of `s` after leading blanks; what follows it is ignored.
std::optional<std::int64_t> leadingInteger(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  const std::errc ec = std::from_chars(s.data() + i, s.data() + s.size(), magnitude).ec;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (ec != std::errc() || magnitude > limit) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// The text as a duration when it reads as a positive one.
std::optional<std::chrono::nanoseconds> positiveDuration(std::string_view text) {
  const auto d = parseDuration(text);
  if (d && *d > std::chrono::nanoseconds::zero()) return d;
  return std::nullopt;
}

// The variable's value; empty when it is unset or empty.
std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

std::chrono::nanoseconds Config::httpTimeout() const {
  if (const auto d = positiveDuration(server.httpTimeout)) return *d;
  return *positiveDuration(ServerConfig().httpTimeout);  // the built-in text always reads
}

bool Config::reportsEngineFailures() const { return search.onEngineError == "report"; }

std::chrono::nanoseconds Config::searchDeadline() const {
  if (const auto d = positiveDuration(search.deadline)) return *d;
  return httpTimeout();
}

std::chrono::nanoseconds Config::suspendFor() const {
  if (const auto d = positiveDuration(search.suspendFor)) return *d;
  return *positiveDuration(SearchConfig().suspendFor);
}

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
  cfg.server.threads = coreCount();
  return cfg;
}

Result<Config> load(const std::string& path) {
  Config cfg = defaultConfig();
  struct stat st{};
  // A path that cannot even be looked up (most often: no such file) means "no file".
  if (::stat(path.c_str(), &st) == 0) {
    if (auto r = decodeFile(path, cfg); !r) return fail(r.error().wrap("parse config " + path));
  }
  applyEnvOverrides(cfg);
  return cfg;
}

void applyEnvOverrides(Config& cfg) {
  if (const auto port = leadingInteger(env("PORT"))) cfg.server.port = *port;
  if (const auto v = env("HTTP_TIMEOUT"); !v.empty()) cfg.server.httpTimeout = v;
  if (const auto v = env("UPSTREAM_SONDREL_URL"); !v.empty()) {
    cfg.upstream.url = v;
    cfg.upstream.urlSetting = "UPSTREAM_SONDREL_URL";
  }
  if (auto names = text::splitCSV(env("LOCAL_PORTED_ENGINES")); !names.empty()) {
    cfg.engines.localPorted = std::move(names);
  }
  if (const auto v = env("BRAVE_API_KEY"); !v.empty()) cfg.engines.brave.apiKey = v;
  if (const auto v = env("BRAVE_ACCESS_TOKEN"); !v.empty()) cfg.engines.brave.accessToken = v;
}

}  // namespace sondrel::config
