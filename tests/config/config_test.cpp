#include "config/config.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "config/cpus.h"

namespace sondrel::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

const Names kBuiltInEngines = {"wikipedia", "arxiv", "crossref", "braveapi", "qwant"};

constexpr const char* kVariables[] = {
    "PORT",          "HTTP_TIMEOUT",       "UPSTREAM_SONDREL_URL", "LOCAL_PORTED_ENGINES",
    "BRAVE_API_KEY", "BRAVE_ACCESS_TOKEN", "http_proxy",           "ALL_PROXY",
    "all_proxy",     "HTTP_PROXY"};

// Each test starts with none of our variables set and a temporary directory of its own;
// the environment is restored afterwards.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      const char* v = ::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
    std::string pattern = (fs::temp_directory_path() / "sondrel-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    fs::remove_all(dir_);
  }

  std::string write(std::string_view content) {
    const fs::path path = dir_ / "config.toml";
    std::ofstream(path) << content;
    return path.string();
  }

  std::string missing() const { return (dir_ / "absent.toml").string(); }

  Config loadValid(const std::string& path) {
    auto cfg = load(path);
    EXPECT_TRUE(cfg.has_value()) << cfg.error().message();
    return cfg.value_or(Config{});
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  fs::path dir_;
};

TEST_F(ConfigTest, DefaultsWithoutFileOrEnvironment) {
  const Config cfg = loadValid(missing());
  EXPECT_EQ(cfg.server.port, 8080);
  EXPECT_EQ(cfg.httpTimeout(), 10s);
  EXPECT_GE(cfg.server.threads, 1);
  EXPECT_EQ(cfg.upstream.url, "");
  EXPECT_EQ(cfg.engines.localPorted, kBuiltInEngines);
  EXPECT_EQ(cfg.localEngines(), kBuiltInEngines);
  EXPECT_EQ(cfg.engines.brave.apiKey, "");
  EXPECT_EQ(cfg.engines.brave.accessToken, "");
  EXPECT_EQ(cfg.engines.qwant.category, "web-lite");
  EXPECT_EQ(cfg.engines.qwant.resultsPerPage, 10);
  EXPECT_EQ(cfg.engines.wikipedia.baseURL, "https://{lang}.wikipedia.org");
  EXPECT_EQ(cfg.engines.brave.baseURL, "https://api.search.brave.com");
  EXPECT_EQ(cfg.engines.qwant.liteBaseURL, "https://lite.qwant.com");
  EXPECT_EQ(cfg.engines.qwant.sponsoredDomain, "bing.com");
  EXPECT_EQ(cfg.engines.userAgentURL, "https://github.com/sondreld/sondreld");
  EXPECT_EQ(cfg.server.name, "sondreld");
  EXPECT_EQ(cfg.server.baseURL, "");
  EXPECT_EQ(cfg.server.corsOrigins, Names{});
  EXPECT_TRUE(cfg.upstream.engines.empty());
  EXPECT_FALSE(cfg.ui.enabled);
}

TEST_F(ConfigTest, FileReplacesDefaultsAndIgnoresUnknownKeys) {
  const Config cfg = loadValid(write(R"(
unknown = 1
[server]
port = 9000
http_timeout = "1m30s"
threads = 3
shutdown_grace = "30s"
own_http_client = false
extra = "ignored"
name = "Lab search"
base_url = "https://search.example/lab"
cors_origins = ["https://app.example", "http://localhost:3000"]
[upstream]
url = "http://127.0.0.1:9000"
engines = [{ name = "webone", categories = ["general", "news"], shortcut = "w1" },
           { name = "webtwo", unknown = 1 }]
[ui]
enabled = true
[engines]
local_ported = []
user_agent_url = "https://example.test/bot"
[engines.brave]
api_key = "key"
access_token = "token"
base_url = "http://127.0.0.1:1/brave"
[engines.qwant]
category = "web"
results_per_page = 20
api_base_url = "http://127.0.0.1:2"
lite_base_url = "http://127.0.0.1:3"
internal_domain = "internal.test"
sponsored_domain = "ads.test"
[engines.wikipedia]
base_url = "http://127.0.0.1:4/{lang}"
[engines.arxiv]
base_url = "http://127.0.0.1:5"
[engines.crossref]
base_url = "http://127.0.0.1:6"
[log]
access = true
format = "json"
queries = true
[metrics]
listen = "127.0.0.1:9464"
[other.table]
x = true
)"));
  EXPECT_EQ(cfg.server.port, 9000);
  EXPECT_EQ(cfg.httpTimeout(), 90s);
  EXPECT_EQ(cfg.server.threads, 3);
  EXPECT_EQ(cfg.upstream.url, "http://127.0.0.1:9000");
  EXPECT_EQ(cfg.upstream.engines, (std::vector<UpstreamEngine>{
                                      {"webone", {"general", "news"}, "w1"}, {"webtwo", {}, ""}}));
  EXPECT_EQ(cfg.server.name, "Lab search");
  EXPECT_EQ(cfg.server.baseURL, "https://search.example/lab");
  EXPECT_EQ(cfg.server.corsOrigins, (Names{"https://app.example", "http://localhost:3000"}));
  EXPECT_TRUE(cfg.ui.enabled);
  EXPECT_EQ(cfg.engines.localPorted, Names{});
  EXPECT_EQ(cfg.localEngines(), kBuiltInEngines);
  EXPECT_EQ(cfg.engines.brave.apiKey, "key");
  EXPECT_EQ(cfg.engines.brave.accessToken, "token");
  EXPECT_EQ(cfg.engines.qwant.category, "web");
  EXPECT_EQ(cfg.engines.qwant.resultsPerPage, 20);
  EXPECT_EQ(cfg.engines.wikipedia.baseURL, "http://127.0.0.1:4/{lang}");
  EXPECT_EQ(cfg.engines.arxiv.baseURL, "http://127.0.0.1:5");
  EXPECT_EQ(cfg.engines.crossref.baseURL, "http://127.0.0.1:6");
  EXPECT_EQ(cfg.engines.brave.baseURL, "http://127.0.0.1:1/brave");
  EXPECT_EQ(cfg.engines.qwant.apiBaseURL, "http://127.0.0.1:2");
  EXPECT_EQ(cfg.engines.qwant.liteBaseURL, "http://127.0.0.1:3");
  EXPECT_EQ(cfg.engines.qwant.internalDomain, "internal.test");
  EXPECT_EQ(cfg.engines.qwant.sponsoredDomain, "ads.test");
  EXPECT_EQ(cfg.engines.userAgentURL, "https://example.test/bot");
  EXPECT_TRUE(cfg.ui.enabled);
  EXPECT_EQ(cfg.shutdownGrace(), 30s);
  EXPECT_FALSE(cfg.usesOwnHTTPClient());
  EXPECT_EQ(cfg.log, (LogConfig{.access = true, .format = LogFormat::json, .queries = true}));
  EXPECT_EQ(cfg.metrics.listen, "127.0.0.1:9464");
}

TEST_F(ConfigTest, KeysAbsentFromTheFileKeepTheirDefaults) {
  const Config cfg = loadValid(write("[server]\nport = 1\n[engines.brave]\n"));
  EXPECT_EQ(cfg.server.port, 1);
  EXPECT_EQ(cfg.server.httpTimeout, "10s");
  EXPECT_EQ(cfg.engines.localPorted.size(), 5u);
  EXPECT_EQ(cfg.engines.brave.baseURL, "https://api.search.brave.com");
}

TEST_F(ConfigTest, ThreadsBelowOneMeanOnePerUsableCPU) {
  EXPECT_EQ(loadValid(write("[server]\nthreads = 0\n")).server.threads, usableCPUs());
  EXPECT_EQ(loadValid(write("[server]\nthreads = -4\n")).server.threads, usableCPUs());
}

TEST_F(ConfigTest, UnknownTablesAndKeysAreWarnedAboutWithTheKeyMeant) {
  struct Case {
    std::string content;
    std::vector<std::string> warnings;  // after the file's path and ": "
  };
  const Case cases[] = {
      {"[sever]\nport = 1\n", {"unknown table \"sever\" is ignored; did you mean \"server\"?"}},
      {"[server]\nprot = 8080\n",
       {"unknown key \"server.prot\" is ignored; did you mean \"server.port\"?"}},
      {"[server]\nthread = 2\n",
       {"unknown key \"server.thread\" is ignored; did you mean \"server.threads\"?"}},
      // The same key under another table.
      {"[server]\nurl = \"http://x\"\n",
       {"unknown key \"server.url\" is ignored; did you mean \"upstream.url\"?"}},
      {"[engines.brave]\napikey = \"k\"\n",
       {"unknown key \"engines.brave.apikey\" is ignored; did you mean "
        "\"engines.brave.api_key\"?"}},
      {"[engines.bing]\nbase_url = \"x\"\n", {"unknown table \"engines.bing\" is ignored"}},
      {"colour = \"blue\"\n[metric]\nlisten = \"x\"\n",
       {"unknown key \"colour\" is ignored",
        "unknown table \"metric\" is ignored; did you mean \"metrics\"?"}},
      // A name that cannot be written on one line stays on one.
      {"\"a\\nb\" = 1\n", {"unknown key \"a\\nb\" is ignored"}},
      // Known tables and keys, and keys absent from the file, say nothing.
      {"[server]\nport = 1\n[engines.qwant]\n[engines.arxiv]\n", {}},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.content);
    std::vector<std::string> want;
    for (const std::string& w : c.warnings) want.push_back(path + ": " + w);
    const Config cfg = loadValid(path);
    EXPECT_EQ(cfg.warnings, want) << c.content;
  }
  // Still ignored: what was read stays.
  EXPECT_EQ(loadValid(write("[server]\nprot = 1\nport = 2\n")).server.port, 2);
}

TEST_F(ConfigTest, AMissingFileIsWarnedAboutOnlyWhenItWasAskedFor) {
  EXPECT_EQ(loadValid(missing()).warnings, Names{});
  const auto cfg = load(missing(), MissingFile::warn);
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->warnings, Names{"config file " + missing() +
                                 ": no such file or directory, starting with the built-in "
                                 "defaults"});
  EXPECT_EQ(cfg->server.port, 8080);
}

TEST_F(ConfigTest, UnusableValuesAreWarnedAboutWithTheValueUsedInstead) {
  struct Case {
    const char* variable;  // empty: none
    const char* value;
    std::string warning;  // empty: none
  };
  const std::string path = write("[server]\nport = 7000\nhttp_timeout = \"5s\"\n");
  const Case cases[] = {
      {"PORT", "abc", "PORT \"abc\" is not a number, using 7000"},
      {"PORT", "9090abc", "PORT \"9090abc\" has text after the number, using 9090"},
      {"PORT", " 9090 ", ""},
      {"HTTP_TIMEOUT", "abc", "HTTP_TIMEOUT \"abc\" is not a positive duration, using \"5s\""},
      {"HTTP_TIMEOUT", "10", "HTTP_TIMEOUT \"10\" is not a positive duration, using \"5s\""},
      {"HTTP_TIMEOUT", "-5s", "HTTP_TIMEOUT \"-5s\" is not a positive duration, using \"5s\""},
      {"LOCAL_PORTED_ENGINES", " , ",
       "LOCAL_PORTED_ENGINES \" , \" names no engine, using "
       "wikipedia,arxiv,crossref,braveapi,qwant"},
  };
  for (const Case& c : cases) {
    ::setenv(c.variable, c.value, 1);
    const Config cfg = loadValid(path);
    ::unsetenv(c.variable);
    EXPECT_EQ(cfg.warnings, c.warning.empty() ? Names{} : Names{c.warning}) << c.value;
    EXPECT_EQ(cfg.httpTimeout(), 5s) << c.value;
  }

  const std::string bad = write("[server]\nhttp_timeout = \"soon\"\n");
  const Config cfg = loadValid(bad);
  EXPECT_EQ(cfg.warnings, Names{bad + ": server.http_timeout \"soon\" is not a positive duration, "
                                      "using \"10s\""});
  EXPECT_EQ(cfg.server.httpTimeout, "10s");
}

// Only curl follows a proxy, so a proxy curl would take for http:// keeps every request on it.
TEST_F(ConfigTest, AProxyInTheEnvironmentKeepsPlainRequestsOnCurl) {
  const std::string path = write("");
  EXPECT_TRUE(loadValid(path).usesOwnHTTPClient());
  for (const char* variable : {"http_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY"}) {
    ::setenv(variable, "http://127.0.0.1:3128", 1);
    EXPECT_EQ(loadValid(path).usesOwnHTTPClient(), std::string_view(variable) == "HTTP_PROXY")
        << variable;
    ::unsetenv(variable);
  }
}

TEST_F(ConfigTest, DescriptionShowsEffectiveValuesAndNoSecret) {
  ::setenv("BRAVE_ACCESS_TOKEN", "gate-token", 1);
  const Config cfg = loadValid(write(R"(
[server]
address = "127.0.0.1"
threads = 3
[upstream]
url = "http://user:hunter2@up.example:8888/base"
[engines]
local_ported = []
[engines.brave]
api_key = "brave-key"
)"));
  std::map<std::string, std::string> values;
  std::vector<std::string> summary;
  for (const Setting& setting : describe(cfg)) {
    values[setting.key] = setting.value;
    if (setting.inSummary) summary.push_back(setting.key);
    for (std::string_view secret : {"hunter2", "brave-key", "gate-token"}) {
      EXPECT_EQ(setting.value.find(secret), std::string::npos) << setting.key;
    }
  }
  EXPECT_EQ(values["server.address"], "\"127.0.0.1\"");
  EXPECT_EQ(values["server.port"], "8080");
  EXPECT_EQ(values["server.threads"], "3");
  EXPECT_EQ(values["upstream.url"], "\"http://up.example:8888/base\"");
  EXPECT_EQ(values["engines.local_ported"],
            R"(["wikipedia", "arxiv", "crossref", "braveapi", "qwant"])");
  EXPECT_EQ(values["engines.brave.api_key"], "set");
  EXPECT_EQ(values["engines.brave.access_token"], "set");
  for (const Setting& setting : describe(defaultConfig())) {
    if (setting.key.starts_with("engines.brave.a")) {
      EXPECT_EQ(setting.value, "not set");
    }
  }
  EXPECT_EQ(summary, (Names{"server.threads", "upstream.url", "engines.local_ported",
                            "engines.brave.api_key", "engines.brave.access_token",
                            "search.concurrent", "search.on_engine_error", "search.deadline",
                            "search.suspend_after", "search.suspend_for"}));
}

TEST_F(ConfigTest, BadFilesFailWithThePath) {
  struct Case {
    std::string_view content;
    std::string_view detail;  // part of the reader's message
  };
  const Case cases[] = {
      {"[server]\nport = \"8080\"\n", "server.port: expected an integer, found a string"},
      {"[server]\nport = 80.5\n", "server.port"},
      {"[server]\nhttp_timeout = 10\n", "server.http_timeout"},
      {"server = 5\n", "server: expected a table"},
      {"[engines]\nlocal_ported = \"wikipedia\"\n", "engines.local_ported"},
      {"[engines]\nlocal_ported = [\"a\", 1]\n", "engines.local_ported"},
      {"[engines.qwant]\nresults_per_page = \"10\"\n", "engines.qwant.results_per_page"},
      {"[engines.qwant]\ncategory = 1\n", "engines.qwant.category"},
      {"[engines.brave]\napi_key = true\n", "engines.brave.api_key"},
      {"[server]\nbase_url = \"search.example\"\n",
       "server.base_url: expected an http or https URL"},
      {"[server]\nbase_url = \"javascript:alert(1)\"\n", "server.base_url"},
      {"[server]\ncors_origins = \"*\"\n", "server.cors_origins: expected an array of strings"},
      {"[upstream]\nengines = [\"webone\"]\n", "upstream.engines: expected an array of tables"},
      {"[upstream]\nengines = [{ name = \"a\" }, { categories = [\"general\"] }]\n",
       "upstream.engines[1].name: expected a name"},
      {"[upstream]\nengines = [{ name = \"a\", categories = \"general\" }]\n",
       "upstream.engines[0].categories: expected an array of strings"},
      {"[ui]\nenabled = \"yes\"\n", "ui.enabled: expected a boolean"},
      {"[log]\nformat = \"xml\"\n", "log.format: expected \"text\" or \"json\", found \"xml\""},
      {"[log]\naccess = \"yes\"\n", "log.access: expected a boolean"},
      {"[metrics]\nlisten = 9464\n", "metrics.listen"},
      {"[server]\nshutdown_grace = 10\n", "server.shutdown_grace"},
      {"[search]\nconcurrent = \"yes\"\n", "search.concurrent: expected a boolean"},
      {"[search]\non_engine_error = \"ignore\"\n",
       "search.on_engine_error: expected \"fail\" or \"report\", found \"ignore\""},
      {"[upstream]\nforward_categories = 1\n", "upstream.forward_categories"},
      {"[server\nport = 1\n", "line 1"},
      {"[server]\nport = 1\nport = 2\n", "line 3"},
  };
  for (const auto& c : cases) {
    const std::string path = write(c.content);
    const auto cfg = load(path);
    ASSERT_FALSE(cfg.has_value()) << c.content;
    EXPECT_TRUE(cfg.error().message().starts_with("parse config " + path + ": "))
        << cfg.error().message();
    EXPECT_NE(cfg.error().message().find(c.detail), std::string::npos) << cfg.error().message();
  }
}

TEST_F(ConfigTest, DirectoryInPlaceOfTheFileIsAnError) {
  const auto cfg = load(dir_.string());
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(cfg.error().message(), "parse config " + dir_.string() + ": read: is a directory");
}

TEST_F(ConfigTest, EnvironmentOverridesTheFile) {
  const std::string path = write(R"(
[server]
port = 7000
http_timeout = "5s"
[upstream]
url = "http://file"
[engines]
local_ported = ["qwant"]
[engines.brave]
api_key = "file-key"
access_token = "file-token"
)");
  ::setenv("PORT", "9090abc", 1);
  ::setenv("HTTP_TIMEOUT", "250ms", 1);
  ::setenv("UPSTREAM_SONDREL_URL", "http://env", 1);
  ::setenv("LOCAL_PORTED_ENGINES", " wikipedia , arxiv ", 1);
  ::setenv("BRAVE_API_KEY", "env-key", 1);
  ::setenv("BRAVE_ACCESS_TOKEN", "env-token", 1);
  const Config cfg = loadValid(path);
  EXPECT_EQ(cfg.server.port, 9090);
  EXPECT_EQ(cfg.httpTimeout(), 250ms);
  EXPECT_EQ(cfg.upstream.url, "http://env");
  EXPECT_EQ(cfg.upstream.urlSetting, "UPSTREAM_SONDREL_URL");
  EXPECT_EQ(cfg.localEngines(), (Names{"wikipedia", "arxiv"}));
  EXPECT_EQ(cfg.engines.brave.apiKey, "env-key");
  EXPECT_EQ(cfg.engines.brave.accessToken, "env-token");

  // Empty variables, and an engine list of separators only, change nothing.
  for (const char* name : kVariables) ::setenv(name, "", 1);
  ::setenv("LOCAL_PORTED_ENGINES", " , ,", 1);
  const Config kept = loadValid(path);
  EXPECT_EQ(kept.server.port, 7000);
  EXPECT_EQ(kept.server.httpTimeout, "5s");
  EXPECT_EQ(kept.upstream.url, "http://file");
  EXPECT_EQ(kept.upstream.urlSetting, "upstream.url");
  EXPECT_EQ(kept.localEngines(), Names{"qwant"});
  EXPECT_EQ(kept.engines.brave.apiKey, "file-key");
  EXPECT_EQ(kept.engines.brave.accessToken, "file-token");
}

TEST_F(ConfigTest, PortVariableIsReadFromItsStart) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"9090", 9090},
      {"9090abc", 9090},
      {"  +81", 81},
      {"-1", -1},
      {"9223372036854775807", 9223372036854775807},
      {"abc", 7000},
      {"+", 7000},
      {" - 1", 7000},
      {"9223372036854775808", 7000},
      {"99999999999999999999", 7000},
  };
  const std::string path = write("[server]\nport = 7000\n");
  for (const auto& [value, want] : cases) {
    ::setenv("PORT", value, 1);
    EXPECT_EQ(loadValid(path).server.port, want) << value;
  }
}

TEST_F(ConfigTest, ExampleFileDocumentsTheDefaults) {
  std::ifstream in(fs::path(SONDREL_SOURCE_DIR) / "config.example.toml");
  ASSERT_TRUE(in);
  // Uncommenting every documented key ("# name = value", the name of a-z and "_") must
  // reproduce the defaults.
  std::string uncommented, line;
  while (std::getline(in, line)) {
    const std::size_t nameEnd = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", 2);
    if (line.starts_with("# ") && nameEnd > 2 && nameEnd != std::string::npos &&
        line.compare(nameEnd, 3, " = ") == 0) {
      line.erase(0, 2);
    }
    uncommented += line + "\n";
  }
  const Config cfg = loadValid(write(uncommented));
  EXPECT_EQ(cfg, defaultConfig());
  // Every key the server reads is documented: all of them, uncommented, give the same
  // description as the defaults, and none is unknown.
  EXPECT_EQ(describe(cfg), describe(defaultConfig()));
  EXPECT_EQ(cfg.warnings, Names{});
  std::set<std::string> documented;
  std::istringstream text(uncommented);
  std::string table;
  while (std::getline(text, line)) {
    if (line.starts_with("[")) table = line.substr(1, line.find(']') - 1);
    const std::size_t equals = line.find(" = ");
    if (!line.starts_with("#") && equals != std::string::npos) {
      documented.insert(table + "." + line.substr(0, equals));
    }
  }
  std::set<std::string> read;
  for (const Setting& setting : describe(cfg)) read.insert(setting.key);
  EXPECT_EQ(documented, read);
}

TEST(LocalEngines, CommaListsAreSplitAndNothingMeansTheBuiltInList) {
  const std::pair<Names, Names> cases[] = {
      {{}, kBuiltInEngines},
      {{""}, kBuiltInEngines},
      {{" , ,, ", " "}, kBuiltInEngines},
      {{"custom"}, {"custom"}},
      // Case and repeats are the planner's to settle.
      {{" Wikipedia ,ARXIV,wikipedia"}, {"Wikipedia", "ARXIV", "wikipedia"}},
      {{"a", " b , c", ""}, {"a", "b", "c"}},
  };
  for (const auto& [listed, want] : cases) {
    Config cfg;
    cfg.engines.localPorted = listed;
    EXPECT_EQ(cfg.localEngines(), want) << ::testing::PrintToString(listed);
  }
}

TEST(HTTPTimeout, FallsBackToTenSecondsUnlessPositive) {
  const std::pair<const char*, std::chrono::nanoseconds> cases[] = {
      {"1m30s", 90s}, {"10", 10s},   {"0", 10s}, {"-5s", 10s},
      {"", 10s},      {"soon", 10s}, {"3h", 3h}, {"1.5s", 1500ms},
  };
  for (const auto& [text, want] : cases) {
    Config cfg;
    cfg.server.httpTimeout = text;
    EXPECT_EQ(cfg.httpTimeout(), want) << text;
  }
}

// Zero is a drain that cuts at once; only what cannot be read, or is negative, falls back.
TEST(ShutdownGrace, FallsBackToTenSecondsUnlessZeroOrPositive) {
  const std::pair<const char*, std::chrono::nanoseconds> cases[] = {
      {"30s", 30s}, {"0", 0s}, {"0s", 0s},     {"250ms", 250ms},
      {"-1s", 10s}, {"", 10s}, {"later", 10s},
  };
  for (const auto& [text, want] : cases) {
    Config cfg;
    cfg.server.shutdownGrace = text;
    EXPECT_EQ(cfg.shutdownGrace(), want) << text;
  }
}

TEST_F(ConfigTest, SearchSettingsAndTheirFallbacks) {
  const Config defaults = loadValid(missing());
  EXPECT_FALSE(defaults.search.concurrent);
  EXPECT_FALSE(defaults.reportsEngineFailures());
  EXPECT_FALSE(defaults.upstream.forwardCategories);
  EXPECT_EQ(defaults.searchDeadline(), 10s) << "the HTTP time-out";
  EXPECT_EQ(defaults.search.suspendAfter, 3);
  EXPECT_EQ(defaults.suspendFor(), 60s);

  const Config set = loadValid(
      write("[server]\nhttp_timeout = \"4s\"\n[upstream]\nforward_categories = true\n"
            "[search]\nconcurrent = true\non_engine_error = \"report\"\ndeadline = \"2500ms\"\n"
            "suspend_after = -1\nsuspend_for = \"5m\"\n"));
  EXPECT_TRUE(set.search.concurrent);
  EXPECT_TRUE(set.reportsEngineFailures());
  EXPECT_TRUE(set.upstream.forwardCategories);
  EXPECT_EQ(set.searchDeadline(), 2500ms);
  EXPECT_EQ(set.search.suspendAfter, 0) << "below zero: never";
  EXPECT_EQ(set.suspendFor(), 5min);

  for (const char* unusable : {"", "0s", "-1s", "soon"}) {
    Config cfg = set;
    cfg.search.deadline = unusable;
    cfg.search.suspendFor = unusable;
    EXPECT_EQ(cfg.searchDeadline(), 4s) << unusable;
    EXPECT_EQ(cfg.suspendFor(), 60s) << unusable;
  }
}

}  // namespace
}  // namespace sondrel::config
