// One local engine over the real HTTP client, with every outside service pointed at a
// loopback mock server, and checks for the two shapes of an engine's response.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "contracts/main_result.h"
#include "contracts/search_request.h"
#include "contracts/search_response.h"
#include "engines/settings.h"
#include "net/http_client.h"
#include "support/mock_http_server.h"
#include "support/run_coroutine.h"

namespace sondrel::engines {

inline testing::MockReply mockReply(int status, std::string body) {
  testing::MockReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

inline contracts::SearchRequest searchRequest(std::string query, std::int64_t pageno = 1,
                                              std::string language = "auto") {
  contracts::SearchRequest request;
  request.query = std::move(query);
  request.pageno = pageno;
  request.language = std::move(language);
  return request;
}

// The reply to a blank query: only the query, every list absent.
inline void expectBlankQueryResponse(const contracts::SearchResponse& r, const std::string& query) {
  EXPECT_EQ(r.query, query);
  EXPECT_EQ(r.numberOfResults, 0);
  EXPECT_FALSE(r.results || r.answers || r.corrections || r.infoboxes || r.suggestions ||
               r.unresponsiveEngines);
}

// A served reply: the results counted, every list present, nothing else in them.
inline void expectServedResponse(const contracts::SearchResponse& r, const std::string& query,
                                 std::size_t results) {
  EXPECT_EQ(r.query, query);
  EXPECT_EQ(r.numberOfResults, static_cast<std::int64_t>(results));
  ASSERT_TRUE(r.results && r.answers && r.corrections && r.infoboxes && r.suggestions &&
              r.unresponsiveEngines);
  EXPECT_EQ(r.results->size(), results);
  EXPECT_TRUE(r.answers->empty() && r.corrections->empty() && r.infoboxes->empty() &&
              r.suggestions->empty() && r.unresponsiveEngines->empty());
}

// "<engine> upstream error: status=<status> body=" and the first 16384 bytes in quotes.
inline std::string upstreamErrorFor(const std::string& engine, int status, std::string body) {
  body.resize(std::min<std::size_t>(body.size(), 16384));
  return engine + " upstream error: status=" + std::to_string(status) + " body=\"" + body + "\"";
}

// The fields that every result of `engine` carries the same way.
inline void expectEngineResult(const contracts::MainResult& r, const std::string& engine,
                               const std::string& category) {
  EXPECT_EQ(r.templateName, "default.html");
  EXPECT_EQ(r.engine, engine);
  EXPECT_EQ(r.engines, std::vector<std::string>{engine});
  EXPECT_EQ(r.category, category);
  EXPECT_EQ(r.score, 0);
  EXPECT_EQ(r.priority, "");
  EXPECT_FALSE(r.raw || r.positions || r.parsedURL || r.openGroup || r.closeGroup);
}

template <class EngineType>
class MockedEngine {
 public:
  MockedEngine() : engine_(net::newHttpClient(std::chrono::seconds(10)), settings()) {}

  Result<contracts::SearchResponse> search(const contracts::SearchRequest& request) const {
    return testing::runCoroutine(engine_.search(request));
  }

  const EngineType& engine() const { return engine_; }

  // Every request gets `reply`; a search of `query` is then served with `results` results.
  void expectServed(const testing::MockReply& reply, const std::string& query,
                    std::size_t results) {
    server.setReply(reply);
    auto response = search(searchRequest(query));
    ASSERT_TRUE(response.has_value()) << reply.body << ": " << response.error().message();
    expectServedResponse(*response, query, results);
  }

  // Every request gets `reply`; a search then fails with `message`.
  void expectFailure(const testing::MockReply& reply, const std::string& message) {
    server.setReply(reply);
    auto response = search(searchRequest("q"));
    ASSERT_FALSE(response.has_value()) << reply.body;
    EXPECT_EQ(response.error().message(), message);
  }

  // Declared before the engine, whose settings point at it.
  testing::MockHttpServer server;

 private:
  EngineSettings settings() const {
    EngineSettings s;
    // The language code lands in the path, where the mock can see it.
    s.wikipediaBaseURL = server.baseURL() + "/{lang}";
    s.arxivBaseURL = server.baseURL();
    s.crossrefBaseURL = server.baseURL();
    s.projectURL = "https://project.example/";
    return s;
  }

  EngineType engine_;
};

}  // namespace sondrel::engines
