/*
 * Checks what the Qwant engine decides before either of its modes does the work. The request
 * language is turned into a locale, and the category given at construction selects the JSON API or
 * the lite page. The dispatch tests run a search against a mock server and tell the mode by the
 * path requested, or by the absence of a request. The registry's own Qwant row and an engine
 * without an HTTP client are covered too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engines/factory.h"
#include "engines/qwant.h"
#include "support/mock_http_server.h"
#include "support/run_coroutine.h"

namespace sondrel::engines {
namespace {

TEST(QwantLocaleTest, MapsTheRequestLanguage) {
  // The language is trimmed, split at "-" or "_", and its region put in capitals; a missing or
  // empty region becomes US, so "fr" gives fr_US and "en-" gives en_US. Empty and "auto" mean
  // en_US, but "all" stays a language of its own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "en_US"},      {"auto", "en_US"},    {" auto ", "en_US"}, {"all", "all_US"},
      {"fr", "fr_US"},    {"de-AT", "de_AT"},   {"pt-br", "pt_BR"},  {"en-", "en_US"},
      {"EN_gb", "en_GB"}, {"es-419", "es_419"},
  };
  for (const auto& [language, locale] : cases) EXPECT_EQ(qwantLocale(language), locale) << language;
}

class QwantDispatchTest : public ::testing::Test {
 protected:
  Result<contracts::SearchResponse> search(std::string category, std::string query) {
    EngineSettings settings;
    settings.qwantAPIBaseURL = server_.baseURL();
    // Both modes talk to the same server; the extra path segment is what tells a lite request from
    // an API request.
    settings.qwantLiteBaseURL = server_.baseURL() + "/lite";
    QwantEngine engine(net::newHttpClient(std::chrono::seconds(10)), std::move(category), 10,
                       settings);
    contracts::SearchRequest request;
    request.query = std::move(query);
    return testing::runCoroutine(engine.search(request));
  }

  testing::MockHttpServer server_;
};

TEST_F(QwantDispatchTest, CategoryChoosesTheMode) {
  // One body serves both modes: the API reader sees success without data, and the lite reader sees
  // a page without results.
  server_.setReply({.body = R"({"status":"success"})"});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"web-lite", "/lite/"},      {" Web-Lite ", "/lite/"}, {"web", "/v3/search/web"},
      {" WEB ", "/v3/search/web"}, {"", "/v3/search/web"},
  };
  for (const auto& [category, path] : cases) {
    Result<contracts::SearchResponse> response = search(category, "q");
    ASSERT_TRUE(response.has_value()) << category << ": " << response.error().message();
    EXPECT_EQ(server_.requests().back().path(), path) << category;
  }
}

TEST_F(QwantDispatchTest, UnknownModeAndBlankQueryAskNothing) {
  // "lite" is not a mode name; "web-lite" is. The search still succeeds, with an empty list of
  // results and a reason.
  Result<contracts::SearchResponse> unknown = search("lite", "q");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->query, "q");
  EXPECT_THAT(unknown->results, ::testing::Optional(::testing::IsEmpty()));
  EXPECT_EQ(unknown->unresponsiveEngines,
            (std::vector<contracts::UnresponsiveEngine>{{"qwant", "unknown_qwant_mode"}}));

  // The blank query is recognised before the mode is judged: the same unknown mode now gives no
  // reason, and the lists are unset instead of empty.
  Result<contracts::SearchResponse> blank = search("lite", " \t ");
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(blank->query, " \t ");
  EXPECT_EQ(blank->results, std::nullopt);
  EXPECT_EQ(blank->answers, std::nullopt);
  EXPECT_EQ(blank->unresponsiveEngines, std::nullopt);

  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(QwantDispatchTest, RegistryRowReadsTheLitePage) {
  EngineSettings settings;
  // Only the lite address is pointed at the server, so a request arriving there with these
  // parameters shows that the registry builds the engine in lite mode.
  settings.qwantLiteBaseURL = server_.baseURL();
  Registry registry =
      newDefaultPortedEngines(net::newHttpClient(std::chrono::seconds(10)), settings, {});
  server_.setReply({.body = "<html></html>"});
  contracts::SearchRequest request;
  request.query = "q";
  request.pageno = 4;
  ASSERT_TRUE(testing::runCoroutine(registry.at("qwant")->search(request)).has_value());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests().front().path(), "/");
  // The page number goes out unchanged as p=4, not as an offset.
  EXPECT_EQ(server_.requests().front().query(), "l=en&locale=en_us&p=4&q=q&s=0");
}

TEST(QwantEngineTest, WithoutAClientFails) {
  // A null client is accepted at construction, and name() still works; the failure appears as an
  // error when a search runs.
  QwantEngine engine(nullptr, "web-lite", 10, {});
  EXPECT_EQ(engine.name(), "qwant");
  contracts::SearchRequest request;
  request.query = "q";
  Result<contracts::SearchResponse> response = testing::runCoroutine(engine.search(request));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(), "qwant engine not initialized");
}

}  // namespace
}  // namespace sondrel::engines
