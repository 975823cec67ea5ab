#include "config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace sondrel::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

const Names kBuiltInEngines = {"wikipedia", "arxiv", "crossref", "braveapi", "qwant"};

constexpr const char* kVariables[] = {
    "PORT",          "HTTP_TIMEOUT",      "UPSTREAM_SONDREL_URL", "LOCAL_PORTED_ENGINES",
    "BRAVE_API_KEY", "BRAVE_ACCESS_TOKEN"};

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
}

TEST_F(ConfigTest, FileReplacesDefaultsAndIgnoresUnknownKeys) {
  const Config cfg = loadValid(write(R"(
unknown = 1
[server]
port = 9000
http_timeout = "1m30s"
threads = 3
extra = "ignored"
[upstream]
url = "http://127.0.0.1:9000"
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
[other.table]
x = true
)"));
  EXPECT_EQ(cfg.server.port, 9000);
  EXPECT_EQ(cfg.httpTimeout(), 90s);
  EXPECT_EQ(cfg.server.threads, 3);
  EXPECT_EQ(cfg.upstream.url, "http://127.0.0.1:9000");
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
}

TEST_F(ConfigTest, KeysAbsentFromTheFileKeepTheirDefaults) {
  const Config cfg = loadValid(write("[server]\nport = 1\n[engines.brave]\n"));
  EXPECT_EQ(cfg.server.port, 1);
  EXPECT_EQ(cfg.server.httpTimeout, "10s");
  EXPECT_EQ(cfg.engines.localPorted.size(), 5u);
  EXPECT_EQ(cfg.engines.brave.baseURL, "https://api.search.brave.com");
}

TEST_F(ConfigTest, ThreadsBelowOneMeanOnePerCore) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(loadValid(write("[server]\nthreads = 0\n")).server.threads, cores);
  EXPECT_EQ(loadValid(write("[server]\nthreads = -4\n")).server.threads, cores);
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
  int keys = 0;
  while (std::getline(in, line)) {
    const std::size_t nameEnd = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", 2);
    if (line.starts_with("# ") && nameEnd > 2 && nameEnd != std::string::npos &&
        line.compare(nameEnd, 3, " = ") == 0) {
      line.erase(0, 2);
      ++keys;
    }
    uncommented += line + "\n";
  }
  EXPECT_EQ(keys, 24);  // every key of Config
  EXPECT_EQ(loadValid(write(uncommented)), defaultConfig());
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
