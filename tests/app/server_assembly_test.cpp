#include "app/server_assembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "httpapi/handler.h"
#include "support/mock_http_server.h"
#include "support/result_titles.h"
#include "support/run_coroutine.h"

namespace sondrel::app {
namespace {

using contracts::SearchRequest;
using contracts::SearchResponse;
using testing::MockHttpServer;
using testing::titles;
using Strings = std::vector<std::string>;

SearchRequest request(const Strings& engines, std::string accessToken = "") {
  SearchRequest req;
  req.query = "q";
  req.engines = engines;
  req.accessToken = std::move(accessToken);
  return req;
}

Result<SearchResponse> search(
    const config::Config& cfg, const SearchRequest& req,
    const UpstreamRefused& upstreamRefused = [](const Error&) {}) {
  return testing::runCoroutine(assembleService(cfg, upstreamRefused)->search(req));
}

// An empty answer of the upstream (no results, every list present) proves nothing was asked.
void expectNothingFound(const Result<SearchResponse>& resp, const std::string& label) {
  ASSERT_TRUE(resp) << label << ": " << resp.error().message();
  EXPECT_EQ(titles(*resp), Strings{}) << label;
}

TEST(AssembleServiceTest, UsesTheConfiguredUpstreamAndReportsAnUnusableOne) {
  MockHttpServer server;
  server.setReply({.body = R"({"query":"q","results":[{"title":"up"}]})"});
  config::Config cfg = config::defaultConfig();
  cfg.upstream.url = server.baseURL() + "/";
  cfg.engines.localPorted = {"nothing-local"};

  auto resp = search(cfg, request({"other"}));
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(titles(*resp), (Strings{"up"}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/search");
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "sondreld/" SONDREL_VERSION);

  // The caller is told why a URL was refused; an empty one is no upstream, not a refusal.
  Strings refusals;
  const UpstreamRefused record = [&](const Error& why) { refusals.push_back(why.message()); };
  for (const char* unusable : {"", " ", "http://a b"}) {
    cfg.upstream.url = unusable;
    expectNothingFound(search(cfg, request({"other"}), record), unusable);
  }
  EXPECT_EQ(server.requests().size(), 1u);
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[0], "upstream base URL is empty");
  EXPECT_TRUE(refusals[1].starts_with("invalid upstream base URL: ")) << refusals[1];
}

TEST(AssembleServiceTest, LocalEnginesAndBraveCredentialsComeFromTheConfiguration) {
  MockHttpServer brave, upstream;
  brave.setReply({.body = R"({"web":{"results":[{"url":"https://b.example/","title":"B"}]}})"});
  upstream.setReply({.body = R"({"query":"q","results":[{"title":"up"}]})"});
  config::Config cfg = config::defaultConfig();
  cfg.upstream.url = upstream.baseURL();
  cfg.engines.localPorted = {"braveapi"};
  cfg.engines.brave.baseURL = brave.baseURL();
  cfg.engines.brave.apiKey = "the-key";
  cfg.engines.brave.accessToken = "the-gate";

  auto admitted = search(cfg, request({"braveapi", "wikipedia"}, "the-gate"));
  ASSERT_TRUE(admitted) << admitted.error().message();
  EXPECT_EQ(titles(*admitted), (Strings{"B", "up"}));
  ASSERT_EQ(brave.requests().size(), 1u);
  EXPECT_EQ(brave.requests()[0].header("X-Subscription-Token"), "the-key");
  // Not in the configured list, so wikipedia is the upstream's to answer.
  ASSERT_EQ(upstream.requests().size(), 1u);
  EXPECT_NE(upstream.requests()[0].body.find("engines=wikipedia&"), std::string::npos)
      << upstream.requests()[0].body;

  auto refused = search(cfg, request({"braveapi"}, "another-gate"));
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_EQ(refused->unresponsiveEngines,
            (std::vector<contracts::UnresponsiveEngine>{{"braveapi", "unauthorized"}}));
  EXPECT_EQ(brave.requests().size(), 1u);
}

TEST(AssembleServiceTest, AnEmptyLocalListRunsTheBuiltInEngines) {
  MockHttpServer wikipedia, upstream;
  wikipedia.setReply({.status = 404});
  config::Config cfg = config::defaultConfig();
  cfg.upstream.url = upstream.baseURL();
  cfg.engines.localPorted = {};
  cfg.engines.wikipedia.baseURL = wikipedia.baseURL() + "/{lang}";

  expectNothingFound(search(cfg, request({"wikipedia"})), "wikipedia");
  EXPECT_EQ(wikipedia.requests().size(), 1u);
  EXPECT_TRUE(upstream.requests().empty());
}

TEST(AssembleServiceTest, TheConfiguredTimeOutBoundsTheUpstreamAndTheEngines) {
  using namespace std::chrono_literals;
  MockHttpServer slow;
  // Late answers that would be good ones: the upstream's results, and "no summary" for wikipedia.
  slow.setHandler([](const testing::RecordedRequest& r) {
    if (r.method == "POST") return testing::MockReply{.body = R"({"query":"q"})", .delay = 5s};
    return testing::MockReply{.status = 404, .delay = 5s};
  });
  config::Config cfg = config::defaultConfig();
  cfg.server.httpTimeout = "200ms";
  cfg.upstream.url = slow.baseURL();
  cfg.engines.localPorted = {"wikipedia"};
  cfg.engines.wikipedia.baseURL = slow.baseURL();

  // Both would succeed once the reply came.
  for (const char* engine : {"other", "wikipedia"}) {
    EXPECT_FALSE(search(cfg, request({engine}))) << engine;
  }
  EXPECT_EQ(slow.requests().size(), 2u);
}

TEST(EngineSettingsTest, EveryAddressComesFromItsConfigurationKey) {
  config::Config cfg = config::defaultConfig();
  struct Case {
    std::string* setting;
    std::string engines::EngineSettings::* field;
  };
  config::EnginesConfig& e = cfg.engines;
  const std::vector<Case> cases = {
      {&e.wikipedia.baseURL, &engines::EngineSettings::wikipediaBaseURL},
      {&e.arxiv.baseURL, &engines::EngineSettings::arxivBaseURL},
      {&e.crossref.baseURL, &engines::EngineSettings::crossrefBaseURL},
      {&e.brave.baseURL, &engines::EngineSettings::braveBaseURL},
      {&e.qwant.apiBaseURL, &engines::EngineSettings::qwantAPIBaseURL},
      {&e.qwant.liteBaseURL, &engines::EngineSettings::qwantLiteBaseURL},
      {&e.qwant.internalDomain, &engines::EngineSettings::qwantInternalDomain},
      {&e.qwant.sponsoredDomain, &engines::EngineSettings::qwantSponsoredDomain},
      {&e.userAgentURL, &engines::EngineSettings::projectURL},
  };
  // The built-in values first, then one distinct value per key, so that no two are swapped.
  const engines::EngineSettings defaults = engineSettings(cfg);
  for (const Case& c : cases) EXPECT_EQ(defaults.*c.field, *c.setting);
  for (std::size_t i = 0; i < cases.size(); ++i) *cases[i].setting = "value-" + std::to_string(i);
  const engines::EngineSettings given = engineSettings(cfg);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(given.*cases[i].field, "value-" + std::to_string(i)) << i;
  }
}

// The endpoints for clients get their settings from the configuration; the upstream's engines
// are offered only when there is an upstream to ask.
TEST(AssembleRouterTest, ClientEndpointsFollowTheConfiguration) {
  MockHttpServer server;
  server.setReply({.status = 500});
  config::Config cfg = config::defaultConfig();
  cfg.server.name = "lab";
  cfg.server.baseURL = "https://lab.example";
  cfg.server.corsOrigins = {"https://app.example"};
  cfg.upstream.engines = {{"webone", {"news"}, ""}};
  cfg.ui.enabled = true;
  cfg.engines.localPorted = {"arxiv"};
  const auto get = [](const httpapi::Router& router, std::string target) {
    net::ServerRequest r{boost::beast::http::verb::get, target, 11};
    r.set(boost::beast::http::field::origin, "https://app.example");
    return testing::runCoroutine(router(r));
  };
  for (const bool withUpstream : {false, true}) {
    SCOPED_TRACE(withUpstream);
    cfg.upstream.url = withUpstream ? server.baseURL() : "";
    Strings logged;
    const httpapi::Router router = assembleRouter(
        cfg, [](const Error&) {}, [&](std::string_view line) { logged.emplace_back(line); },
        std::make_shared<httpapi::Readiness>());

    const net::ServerReply config = get(router, "/config");
    EXPECT_NE(config.body().find(R"("instance_name":"lab","local_engines":["arxiv"])"),
              std::string::npos)
        << config.body();
    EXPECT_EQ(config.body().find("webone") != std::string::npos, withUpstream) << config.body();
    EXPECT_EQ(config[boost::beast::http::field::access_control_allow_origin],
              "https://app.example");

    const net::ServerReply openSearch = get(router, "/opensearch.xml");
    EXPECT_NE(openSearch.body().find("<ShortName>lab</ShortName>"), std::string::npos);
    EXPECT_NE(openSearch.body().find("https://lab.example/search?q={searchTerms}&amp;format=html"),
              std::string::npos)
        << openSearch.body();

    EXPECT_EQ(get(router, "/autocompleter?q=x").body(), R"(["x",[]])");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("autocompleter: answering without suggestions: "))
        << logged[0];
  }
}

// The metrics count the endpoints by name before the router exists; both lists must agree.
TEST(AssembleRouterTest, RoutesTheEndpointsTheMetricsCount) {
  for (const bool pages : {false, true}) {
    config::Config cfg = config::defaultConfig();
    cfg.ui.enabled = pages;
    const httpapi::Router router = assembleRouter(
        cfg, [](const Error&) {}, [](std::string_view) {}, std::make_shared<httpapi::Readiness>());
    EXPECT_EQ(router.paths(), httpapi::endpointPaths(pages)) << pages;
  }
}

// With metrics on, every engine a search asks is counted, failures with their reason.
TEST(AssembleServiceTest, EngineOutcomesReachTheMetrics) {
  MockHttpServer server;
  server.setReply({.status = 503});
  config::Config cfg = config::defaultConfig();
  cfg.engines.localPorted = {"arxiv"};
  cfg.engines.arxiv.baseURL = server.baseURL();
  auto metrics = std::make_shared<Metrics>(Strings{"/search"}, Strings{"arxiv"});
  const auto service = assembleService(cfg, [](const Error&) {}, metrics);
  EXPECT_FALSE(testing::runCoroutine(service->search(request({"arxiv"}))));
  EXPECT_NE(metrics->scrape().find(
                R"(sondreld_engine_failures_total{engine="arxiv",reason="http_error"} 1)"),
            std::string::npos)
      << metrics->scrape();
}

}  // namespace
}  // namespace sondrel::app
