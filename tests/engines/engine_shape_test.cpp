// What the wikipedia, arxiv and crossref engines share: no request for a blank query, the
// missing client, the quoted error status, transport failures passed on, cancellation.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "engine_test_env.h"
#include "engines/arxiv.h"
#include "engines/crossref.h"
#include "engines/wikipedia.h"

namespace sondrel::engines {
namespace {

template <class EngineType>
class EngineShapeTest : public ::testing::Test {
 protected:
  MockedEngine<EngineType> env_;
  // Initialized from the engine inside env_, so it has to stay declared after it.
  std::string name_ = std::string(env_.engine().name());
};

using ShapedEngines = ::testing::Types<WikipediaEngine, ArxivEngine, CrossrefEngine>;
TYPED_TEST_SUITE(EngineShapeTest, ShapedEngines);

TYPED_TEST(EngineShapeTest, BlankQueryMakesNoRequest) {
  // The last query ends in U+3000, the ideographic space, so blankness is not just a matter of
  // ASCII. The page and language are set to show that they don't cause a request either, and the
  // response keeps the blanks as given.
  for (const std::string query : {"", "   ", " \t\n\u3000"}) {
    auto response = this->env_.search(searchRequest(query, 2, "de"));
    ASSERT_TRUE(response.has_value()) << response.error().message();
    expectBlankQueryResponse(*response, query);
  }
  EXPECT_TRUE(this->env_.server.requests().empty());
}

TYPED_TEST(EngineShapeTest, MissingClientFails) {
  const TypeParam engine(nullptr, EngineSettings{});
  auto request = searchRequest("q");
  auto response = testing::runCoroutine(engine.search(request));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(), this->name_ + " engine not initialized");
}

TYPED_TEST(EngineShapeTest, ErrorStatusQuotesTheStartOfTheBody) {
  // Longer than the 16384 bytes that the error quotes, so the message must be cut.
  const std::string body(20000, 'x');
  for (int status : {503, 429, 302}) {
    this->env_.expectFailure(mockReply(status, body), upstreamErrorFor(this->name_, status, body));
  }
}

TYPED_TEST(EngineShapeTest, TransportFailureIsPassedOnUnchanged) {
  testing::MockReply drop;
  drop.dropConnection = true;
  this->env_.server.setReply(drop);
  auto response = this->env_.search(searchRequest("q"));
  ASSERT_FALSE(response.has_value());

  // The same failure as the client's own, with nothing of the engine's added.
  auto requests = this->env_.server.requests();
  // Exactly one request also shows that the engine doesn't try again after a dropped connection.
  ASSERT_EQ(requests.size(), 1u);
  net::HttpRequest same;
  // The same URL is needed because the client's message may name it.
  same.url = this->env_.server.baseURL() + requests[0].target;
  auto direct = testing::runCoroutine(net::newHttpClient(std::chrono::seconds(10))->fetch(same));
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(response.error().message(), direct.error().message());
}

TYPED_TEST(EngineShapeTest, CancellingTheSearchAbandonsTheExchange) {
  boost::asio::io_context loop;
  boost::asio::cancellation_signal cancel;
  // Cancel once the exchange has reached the server, which then never answers.
  this->env_.server.setHandler([&](const testing::RecordedRequest&) {
    // Asio's cancellation signals are not thread-safe, so the handler posts the emit to the loop
    // that runs the search instead of calling it directly.
    boost::asio::post(loop, [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
    testing::MockReply hold;
    hold.hold = true;
    return hold;
  });
  const auto request = searchRequest("q");
  // Stays empty if the coroutine ends with an exception, which keeps that apart from a search that
  // returned an error.
  std::optional<Result<contracts::SearchResponse>> outcome;
  boost::asio::co_spawn(
      loop, this->env_.engine().search(request),
      boost::asio::bind_cancellation_slot(
          cancel.slot(), [&](std::exception_ptr failure, Result<contracts::SearchResponse> r) {
            if (!failure) outcome = std::move(r);
          }));
  // Returns once the coroutine has ended. The server holds its reply, so that depends on the
  // cancellation getting through.
  loop.run();

  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().message(), "request canceled");
  // Reporting the error is not enough: the client must also close its connection, or the abandoned
  // exchange would stay open.
  EXPECT_TRUE(this->env_.server.waitForClientClose(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace sondrel::engines
