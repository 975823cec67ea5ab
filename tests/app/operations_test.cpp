// What an operator sees of the running program: the log lines for failed searches and the
// access log, in both formats, without search terms or secrets; the metrics listener, checked
// with promtool; and a real Prometheus server that scrapes it and answers a query about it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "support/mock_http_server.h"
#include "support/promtool.h"
#include "support/raw_http_client.h"
#include "support/server_process.h"

namespace sondrel::app {
namespace {

using namespace std::chrono_literals;
using testing::MockHttpServer;
using testing::MockReply;
using testing::ServerProcess;

// A word that the configuration and the log's own text do not contain, so finding it in a log
// means that the query was written there.
constexpr std::string_view kQuery = "privateterm";
// In order: the upstream URL's password, the Brave key and the Brave access token. writeConfig and
// searchTwiceAndFail pick them by index.
constexpr std::string_view kSecrets[] = {"pw-secret-1", "key-secret-2", "token-secret-3"};
constexpr std::string_view kMetricsListening = "metrics listening on 127.0.0.1:";

// Every outside service fails, and echoes the query, as some do in their error pages.
void failEverything(MockHttpServer& outside) {
  // Echoing both the target and the body covers a query sent in the URL as well as one sent in a
  // form.
  outside.setHandler([](const testing::RecordedRequest& r) {
    MockReply reply;
    reply.status = 500;
    reply.body = "no results for " + r.target + " " + r.body;
    return reply;
  });
}

// The upstream's URL carries a password, and the Brave engine a key and a token.
std::string writeConfig(std::string_view name, const MockHttpServer& outside,
                        std::string_view extra) {
  // The name keeps the files of different tests apart, so each caller needs its own.
  const std::string path = ::testing::TempDir() + "sondreld_ops_" + std::string(name) + ".toml";
  const std::string port = std::to_string(outside.port());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // path is returned. The extra text comes last and can therefore open tables of its own.
  std::ofstream(path)
      << "[server]\nport = 0\nthreads = 2\n[upstream]\nurl = \"http://user:" << kSecrets[0]
      << "@127.0.0.1:" << port
      << "\"\n[engines]\nlocal_ported = [\"braveapi\"]\n[engines.brave]\napi_key = \""
      << kSecrets[1] << "\"\naccess_token = \"" << kSecrets[2]
      << "\"\nbase_url = \"http://127.0.0.1:" << port << "\"\n"
      << extra;
  return path;
}

ServerProcess start(const std::string& config) {
  // Port 0 lets the system pick a free port, so servers of tests that run side by side do not
  // collide.
  return ServerProcess({SONDREL_BINARY, "-config", config}, {.env = {"PORT=0"}});
}

// Stops the server and returns all it logged.
std::string stopAndLog(ServerProcess& server) {
  ::kill(server.pid(), SIGTERM);
  // The log is read only after the process has ended, so lines written during shutdown are in it
  // too.
  EXPECT_EQ(server.waitForExit(10s), 0);
  return server.log();
}

// Two failing searches, one upstream (GET) and one local (POST, with the gate's token).
void searchTwiceAndFail(unsigned short port) {
  const std::string q(kQuery);
  // Only braveapi is listed under local_ported in the configuration, so webone goes to the
  // upstream.
  auto upstream =
      testing::exchange(port, "GET /search?q=" + q + "&engines=webone HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string form = "q=" + q + "&engines=braveapi";
  auto local = testing::exchange(
      port,
      "POST /search HTTP/1.1\r\nHost: x\r\nX-Brave-Access-Token: " + std::string(kSecrets[2]) +
          "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
          std::to_string(form.size()) + "\r\n\r\n" + form);
  // A fatal assertion returns from this helper only, not from the test. Callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE so that they stop as well.
  ASSERT_TRUE(upstream && local);
  EXPECT_EQ(upstream->result_int(), 500) << upstream->body();
  EXPECT_EQ(local->result_int(), 500) << local->body();
}

// Returns the lines that contain the text, without their line feeds. An empty text matches every
// line.
std::vector<std::string> linesWith(std::string_view log, std::string_view text) {
  std::vector<std::string> lines;
  while (!log.empty()) {
    const std::size_t end = log.find('\n');
    // With no line feed left, end is npos and substr takes the whole rest, so an unfinished last
    // line is looked at too.
    const std::string_view line = log.substr(0, end);
    if (line.find(text) != std::string_view::npos) lines.emplace_back(line);
    // Steps over the line and its line feed: for "ab\ncd", end is 2 and 3 characters go. A last
    // line without one empties the view, which ends the loop.
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
  }
  return lines;
}

TEST(OperationsTest, FailedSearchesAndTheAccessLogShowNoQueryAndNoSecret) {
  struct Case {
    const char* format;
    std::string internalError;  // how a 500 line shows its message
    std::string access;         // how an access line begins
  };
  const Case cases[] = {
      {"text", "internal error method=", "access method="},
      {"json", R"("msg":"internal error")", R"("msg":"access")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // Declared before the server, so it is destroyed after it and outlives the server's requests.
    MockHttpServer outside;
    failEverything(outside);
    ServerProcess server = start(writeConfig(
        c.format, outside, "[log]\naccess = true\nformat = \"" + std::string(c.format) + "\"\n"));
    ASSERT_NO_FATAL_FAILURE(searchTwiceAndFail(server.port()));
    const std::string log = stopAndLog(server);

    // One line for each of the two searches, in the error log and in the access log alike.
    EXPECT_EQ(linesWith(log, c.internalError).size(), 2u) << log;
    EXPECT_EQ(linesWith(log, c.access).size(), 2u) << log;
    for (const std::string& line : linesWith(log, c.access)) {
      EXPECT_NE(line.find("/search"), std::string::npos) << line;
      EXPECT_NE(line.find("500"), std::string::npos) << line;
      EXPECT_NE(line.find("127.0.0.1:"), std::string::npos) << line;
    }
    // The whole log is searched, not just the lines picked out above, so a leak in any other
    // message fails the test as well.
    EXPECT_EQ(log.find(kQuery), std::string::npos) << log;
    for (std::string_view secret : kSecrets) EXPECT_EQ(log.find(secret), std::string::npos) << log;
    if (std::string_view(c.format) == "json") {
      // The empty text selects every line: start-up and shutdown messages must be JSON objects
      // too.
      for (const std::string& line : linesWith(log, "")) {
        auto object = json::read(line, json::NumberMode::float64);
        EXPECT_TRUE(object && object->value.getObject()) << line;
      }
    }
  }
}

// With the switch on, the 500 line carries the search's error, query and all; secrets stay out.
TEST(OperationsTest, QueriesInTheLogOnlyWhenAskedFor) {
  MockHttpServer outside;
  failEverything(outside);
  ServerProcess server = start(writeConfig("queries", outside, "[log]\nqueries = true\n"));
  ASSERT_NO_FATAL_FAILURE(searchTwiceAndFail(server.port()));
  const std::string log = stopAndLog(server);
  const auto failures = linesWith(log, "internal error");
  ASSERT_EQ(failures.size(), 2u) << log;
  for (const std::string& line : failures) {
    // The error value must be quoted, since it holds spaces from the failed search's message.
    EXPECT_NE(line.find(" error=\""), std::string::npos) << line;
    EXPECT_NE(line.find(kQuery), std::string::npos) << line;
  }
  EXPECT_TRUE(linesWith(log, "access ").empty()) << log;  // off by default
  for (std::string_view secret : kSecrets) EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

TEST(OperationsTest, TheMetricsListenerIsApartFromTheSearchPort) {
  MockHttpServer outside;
  failEverything(outside);
  ServerProcess server =
      start(writeConfig("metrics", outside, "[metrics]\nlisten = \"127.0.0.1:0\"\n"));
  const unsigned short port = server.port();
  // The configuration asks for port 0 here too, so the real port is read from the log line that
  // announces it.
  const unsigned short metricsPort = server.portAfter(kMetricsListening);
  ASSERT_NO_FATAL_FAILURE(searchTwiceAndFail(port));
  // The only /healthz request of this test, which the count of 1 below relies on.
  ASSERT_TRUE(testing::exchange(port, "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));

  // A reply is counted once it has been written, which may come just after the client read it.
  const std::string counted[] = {
      "\nsondreld_http_requests_total{endpoint=\"/search\",status=\"500\"} 2\n",
      "\nsondreld_http_requests_total{endpoint=\"/healthz\",status=\"200\"} 1\n",
      "\nsondreld_search_duration_seconds_count 2\n"};
  const auto allCounted = [&](const std::string& body) {
    return std::ranges::all_of(counted, [&](const std::string& c) { return body.contains(c); });
  };
  std::optional<testing::TestResponse> scrape;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Scrapes until all three counts have arrived or five seconds are over. A failed exchange ends
  // the loop at once, and the assertion below then reports it.
  do {
    scrape = testing::exchange(metricsPort, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  } while (scrape && !allCounted(scrape->body()) && std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(scrape);
  EXPECT_EQ(scrape->result_int(), 200);
  EXPECT_EQ((*scrape)[boost::beast::http::field::content_type],
            "text/plain; version=0.0.4; charset=utf-8");
  const std::string& body = scrape->body();
  // Checked again one by one, so that a timed-out wait names the sample that is absent.
  for (const std::string& c : counted) EXPECT_NE(body.find(c), std::string::npos) << c << body;
  EXPECT_EQ(body.find(kQuery), std::string::npos);

  auto refused = testing::exchange(metricsPort, "POST /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result_int(), 405);
  // The search port must not serve the metrics: the same request that got 200 on the other
  // listener gets 404 here.
  auto notHere = testing::exchange(port, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(notHere);
  EXPECT_EQ(notHere->result_int(), 404);

  const auto verdict = testing::promtoolCheckMetrics(body);
  // Comes last, so a machine without promtool has still run all the checks above.
  if (!verdict) GTEST_SKIP() << "promtool is not installed (scripts/install-deps installs it)";
  EXPECT_EQ(*verdict, 0) << body;
}

// The value of the first sample in a Prometheus query answer, or "".
std::string firstValue(const std::string& answer) {
  auto parsed = json::read(answer, json::NumberMode::float64);
  if (!parsed || !parsed->value.getObject()) return "";
  const json::Value* data = parsed->value.getObject()->find("data");
  const json::Value* result =
      data && data->getObject() ? data->getObject()->find("result") : nullptr;
  // The result is an empty array as long as no scrape has stored a matching series.
  if (!result || !result->getArray() || result->getArray()->empty()) return "";
  const json::Value& first = result->getArray()->front();
  const json::Value* value = first.getObject() ? first.getObject()->find("value") : nullptr;
  if (!value || !value->getArray() || value->getArray()->size() != 2) return "";
  // A sample is a pair of time and value, and Prometheus sends the value as a string, hence the
  // text "3" and not a number.
  const json::Text* text = (*value->getArray())[1].getString();
  return text ? std::string(text->view()) : "";
}

TEST(OperationsTest, ARealPrometheusScrapesTheServerAndReadsACounterBack) {
  if (!testing::installed("prometheus")) {
    GTEST_SKIP() << "the prometheus server is not installed (scripts/install-deps installs it)";
  }
  MockHttpServer outside;
  ServerProcess server =
      start(writeConfig("scraped", outside, "[metrics]\nlisten = \"127.0.0.1:0\"\n"));
  const unsigned short port = server.port();
  const unsigned short metricsPort = server.portAfter(kMetricsListening);
  // Three requests, so the counter read back at the end must be exactly 3.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(testing::exchange(port, "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
  }

  // The process id keeps runs side by side out of each other's data. Whatever an earlier run with
  // the same id left behind is removed first.
  const std::filesystem::path dir =
      ::testing::TempDir() + "sondreld_prometheus_" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "data");
  // Scraping every second keeps the wait below short. The job name must match the job label in the
  // query.
  std::ofstream(dir / "prometheus.yml")
      << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n"
         "  - job_name: sondreld\n    static_configs:\n      - targets: [\"127.0.0.1:"
      << metricsPort << "\"]\n";
  ServerProcess prometheus(
      {"/usr/bin/prometheus", "--config.file=" + (dir / "prometheus.yml").string(),
       "--storage.tsdb.path=" + (dir / "data").string(), "--web.listen-address=127.0.0.1:0"});
  // Prometheus picks its own port as well, and its log tells which.
  const unsigned short prometheusPort =
      prometheus.portAfter("msg=\"Listening on\" address=127.0.0.1:");

  // Percent-encoded for the request line; decoded, it asks for
  // sondreld_http_requests_total{job="sondreld",endpoint="/healthz"}.
  const std::string query =
      "GET /api/v1/query?query=sondreld_http_requests_total%7Bjob%3D%22sondreld%22%2C"
      "endpoint%3D%22%2Fhealthz%22%7D HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string value;
  // Prometheus has to start, scrape and store a sample before the answer can be right, so failed
  // exchanges and early values are retried for up to a minute.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (value != "3" && std::chrono::steady_clock::now() < deadline) {
    if (auto answer = testing::exchange(prometheusPort, query); answer) {
      value = firstValue(answer->body());
    }
    if (value != "3") std::this_thread::sleep_for(200ms);
  }
  // On a time-out the value shown is the last one read, and the log of Prometheus helps to tell
  // why.
  EXPECT_EQ(value, "3") << prometheus.log();
  std::filesystem::remove_all(dir);
}

// The shipped scrape configuration and alert rules, with the rules' own unit tests.
TEST(OperationsTest, TheShippedPrometheusFilesPassPromtool) {
  if (!testing::installed("promtool")) {
    GTEST_SKIP() << "promtool is not installed (scripts/install-deps installs it)";
  }
  // The macro must expand to a string literal, as it is joined to the path at compile time.
  const std::string dir = SONDREL_SOURCE_DIR "/deploy/prometheus/";
  for (const std::string& check :
       {"check config " + dir + "prometheus.yml", "check rules " + dir + "alerts.yml",
        "test rules " + dir + "alerts_test.yml"}) {
    // Only standard output is discarded; what promtool writes to standard error still shows up in
    // the test's output.
    EXPECT_EQ(std::system(("promtool " + check + " >/dev/null").c_str()), 0) << check;
  }
}

}  // namespace
}  // namespace sondrel::app
