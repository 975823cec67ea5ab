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

  Config load(const std::string& path) {
    auto cfg = Load(path);
    EXPECT_TRUE(cfg.has_value()) << cfg.error().message();
    return cfg.value_or(Config{});
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  fs::path dir_;
};

TEST_F(ConfigTest, DefaultsWithoutFileOrEnvironment) {
  const Config cfg = load(missing());
  EXPECT_EQ(cfg.Server.Port, 8080);
  EXPECT_EQ(cfg.HTTPTimeout(), 10s);
  EXPECT_GE(cfg.Server.Threads, 1);
  EXPECT_EQ(cfg.Upstream.URL, "");
  EXPECT_EQ(cfg.Engines.LocalPorted, kBuiltInEngines);
  EXPECT_EQ(cfg.LocalEngines(), kBuiltInEngines);
  EXPECT_EQ(cfg.Engines.Brave.APIKey, "");
  EXPECT_EQ(cfg.Engines.Brave.AccessToken, "");
  EXPECT_EQ(cfg.Engines.Qwant.Category, "web-lite");
  EXPECT_EQ(cfg.Engines.Qwant.ResultsPerPage, 10);
  EXPECT_EQ(cfg.Engines.Wikipedia.BaseURL, "https://{lang}.wikipedia.org");
  EXPECT_EQ(cfg.Engines.Brave.BaseURL, "https://api.search.brave.com");
  EXPECT_EQ(cfg.Engines.Qwant.LiteBaseURL, "https://lite.qwant.com");
  EXPECT_EQ(cfg.Engines.Qwant.SponsoredDomain, "bing.com");
  EXPECT_EQ(cfg.Engines.UserAgentURL, "https://github.com/sondreld/sondreld");
}

TEST_F(ConfigTest, FileReplacesDefaultsAndIgnoresUnknownKeys) {
  const Config cfg = load(write(R"(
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
  EXPECT_EQ(cfg.Server.Port, 9000);
  EXPECT_EQ(cfg.HTTPTimeout(), 90s);
  EXPECT_EQ(cfg.Server.Threads, 3);
  EXPECT_EQ(cfg.Upstream.URL, "http://127.0.0.1:9000");
  EXPECT_EQ(cfg.Engines.LocalPorted, Names{});
  EXPECT_EQ(cfg.LocalEngines(), kBuiltInEngines);
  EXPECT_EQ(cfg.Engines.Brave.APIKey, "key");
  EXPECT_EQ(cfg.Engines.Brave.AccessToken, "token");
  EXPECT_EQ(cfg.Engines.Qwant.Category, "web");
  EXPECT_EQ(cfg.Engines.Qwant.ResultsPerPage, 20);
  EXPECT_EQ(cfg.Engines.Wikipedia.BaseURL, "http://127.0.0.1:4/{lang}");
  EXPECT_EQ(cfg.Engines.Arxiv.BaseURL, "http://127.0.0.1:5");
  EXPECT_EQ(cfg.Engines.Crossref.BaseURL, "http://127.0.0.1:6");
  EXPECT_EQ(cfg.Engines.Brave.BaseURL, "http://127.0.0.1:1/brave");
  EXPECT_EQ(cfg.Engines.Qwant.APIBaseURL, "http://127.0.0.1:2");
  EXPECT_EQ(cfg.Engines.Qwant.LiteBaseURL, "http://127.0.0.1:3");
  EXPECT_EQ(cfg.Engines.Qwant.InternalDomain, "internal.test");
  EXPECT_EQ(cfg.Engines.Qwant.SponsoredDomain, "ads.test");
  EXPECT_EQ(cfg.Engines.UserAgentURL, "https://example.test/bot");
}

TEST_F(ConfigTest, KeysAbsentFromTheFileKeepTheirDefaults) {
  const Config cfg = load(write("[server]\nport = 1\n[engines.brave]\n"));
  EXPECT_EQ(cfg.Server.Port, 1);
  EXPECT_EQ(cfg.Server.HTTPTimeout, "10s");
  EXPECT_EQ(cfg.Engines.LocalPorted.size(), 5u);
  EXPECT_EQ(cfg.Engines.Brave.BaseURL, "https://api.search.brave.com");
}

TEST_F(ConfigTest, ThreadsBelowOneMeanOnePerCore) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(load(write("[server]\nthreads = 0\n")).Server.Threads, cores);
  EXPECT_EQ(load(write("[server]\nthreads = -4\n")).Server.Threads, cores);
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
      {"[server\nport = 1\n", "line 1"},
      {"[server]\nport = 1\nport = 2\n", "line 3"},
  };
  for (const auto& c : cases) {
    const std::string path = write(c.content);
    const auto cfg = Load(path);
    ASSERT_FALSE(cfg.has_value()) << c.content;
    EXPECT_TRUE(cfg.error().message().starts_with("parse config " + path + ": "))
        << cfg.error().message();
    EXPECT_NE(cfg.error().message().find(c.detail), std::string::npos) << cfg.error().message();
  }
}

TEST_F(ConfigTest, DirectoryInPlaceOfTheFileIsAnError) {
  const auto cfg = Load(dir_.string());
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
  const Config cfg = load(path);
  EXPECT_EQ(cfg.Server.Port, 9090);
  EXPECT_EQ(cfg.HTTPTimeout(), 250ms);
  EXPECT_EQ(cfg.Upstream.URL, "http://env");
  EXPECT_EQ(cfg.Upstream.URLSetting, "UPSTREAM_SONDREL_URL");
  EXPECT_EQ(cfg.LocalEngines(), (Names{"wikipedia", "arxiv"}));
  EXPECT_EQ(cfg.Engines.Brave.APIKey, "env-key");
  EXPECT_EQ(cfg.Engines.Brave.AccessToken, "env-token");

  // Empty variables, and an engine list of separators only, change nothing.
  for (const char* name : kVariables) ::setenv(name, "", 1);
  ::setenv("LOCAL_PORTED_ENGINES", " , ,", 1);
  const Config kept = load(path);
  EXPECT_EQ(kept.Server.Port, 7000);
  EXPECT_EQ(kept.Server.HTTPTimeout, "5s");
  EXPECT_EQ(kept.Upstream.URL, "http://file");
  EXPECT_EQ(kept.Upstream.URLSetting, "upstream.url");
  EXPECT_EQ(kept.LocalEngines(), Names{"qwant"});
  EXPECT_EQ(kept.Engines.Brave.APIKey, "file-key");
  EXPECT_EQ(kept.Engines.Brave.AccessToken, "file-token");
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
    EXPECT_EQ(load(path).Server.Port, want) << value;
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
  EXPECT_EQ(keys, 18);  // every key of Config
  EXPECT_EQ(load(write(uncommented)), defaultConfig());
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
    cfg.Engines.LocalPorted = listed;
    EXPECT_EQ(cfg.LocalEngines(), want) << ::testing::PrintToString(listed);
  }
}

TEST(HTTPTimeout, FallsBackToTenSecondsUnlessPositive) {
  const std::pair<const char*, std::chrono::nanoseconds> cases[] = {
      {"1m30s", 90s}, {"10", 10s},   {"0", 10s}, {"-5s", 10s},
      {"", 10s},      {"soon", 10s}, {"3h", 3h}, {"1.5s", 1500ms},
  };
  for (const auto& [text, want] : cases) {
    Config cfg;
    cfg.Server.HTTPTimeout = text;
    EXPECT_EQ(cfg.HTTPTimeout(), want) << text;
  }
}

}  // namespace
}  // namespace sondrel::config
