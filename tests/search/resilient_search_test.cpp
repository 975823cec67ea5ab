// The search service's settings for real outside services: engines asked at once, failures
// reported instead of ending the search, the deadline, and the pause of failing engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engines/engine_response.h"
#include "engines/fetch_results.h"
#include "net/http_client.h"
#include "search/service.h"
#include "support/mock_http_server.h"
#include "support/result_titles.h"
#include "support/run_coroutine.h"

namespace sondrel::search {
namespace {

using contracts::SearchRequest;
using contracts::SearchResponse;
using testing::MockHttpServer;
using testing::MockReply;
using testing::titles;
using Strings = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

// Short, so that a reply delayed by 3 s, as slow() gives, reliably ends in a time-out.
constexpr auto kHttpTimeout = 300ms;
// For a request held until cancelled: far past what a loaded sanitizer build takes to get
// there, so that only a missed cancellation waits for it.
constexpr auto kHeldTimeout = 5s;

// A body "ok:TITLE" is one result; anything else cannot be read.
Result<std::vector<contracts::MainResult>> parseTitle(std::string_view body) {
  // An error here is a reply that arrived but made no sense; the tests expect it to be reported as
  // "invalid_reply".
  if (!body.starts_with("ok:")) return fail("unreadable reply");
  return std::vector<contracts::MainResult>{
      engines::generalResult("test", std::string(body.substr(3)), "", "https://example.org/")};
}

// A local engine whose outside service is a mock server, read with the engines' shared rules.
class MockedEngine : public engines::Engine {
 public:
  MockedEngine(std::string name, std::string url, std::shared_ptr<const net::HttpClient> http)
      : name_(std::move(name)), url_(std::move(url)), http_(std::move(http)) {}

  std::string_view name() const override { return name_; }

  // A coroutine that takes its request by reference: the caller must keep req, and this engine,
  // alive until the search has finished. The tests therefore hold the request in a local variable.
  boost::asio::awaitable<Result<SearchResponse>> search(const SearchRequest& req) const override {
    co_return co_await engines::fetchResults(*http_, name_, url_ + "/search", req.query,
                                             engines::BodyFormat::document, parseTitle);
  }

 private:
  std::string name_;
  std::string url_;
  std::shared_ptr<const net::HttpClient> http_;
};

// Answers at once with a fixed reply.
class FixedEngine : public engines::Engine {
 public:
  FixedEngine(std::string name, SearchResponse reply)
      : name_(std::move(name)), reply_(std::move(reply)) {}
  std::string_view name() const override { return name_; }
  boost::asio::awaitable<Result<SearchResponse>> search(const SearchRequest&) const override {
    // Copies the stored reply, so the same engine can be asked again and gives the same answer.
    co_return reply_;
  }

 private:
  std::string name_;
  SearchResponse reply_;
};

// Holds its own strings and leaves out the elapsed time, so whole lists of outcomes can be
// compared with ==.
struct Outcome {
  std::string engine;
  std::string reason;
  int status;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Keeps every outcome it is told of (the tests run one loop: no two calls at once).
class OutcomeList : public OutcomeSink {
 public:
  // The sink's method is const, hence the mutable lists. The engine and reason are copied into
  // strings because they are read after the search is over. An empty reason means that the engine
  // answered.
  void record(const EngineOutcome& o) const override {
    outcomes.push_back({std::string(o.engine), std::string(o.reason), o.status});
    elapsed.push_back(o.elapsed);
  }
  mutable std::vector<Outcome> outcomes;
  mutable std::vector<std::chrono::nanoseconds> elapsed;
};

MockReply ok(std::string title) { return {.body = "ok:" + std::move(title)}; }
MockReply upstreamOK() { return {.body = R"({"query":"","results":[{"title":"up"}]})"}; }
MockReply status(int code) { return {.status = code, .body = "go away"}; }
// The tests expect "network_error" for such a reply even when its text is readable, as with
// "ok:a": a body that was cut short must not be taken for a result.
MockReply cut(std::string body) {
  return {.body = std::move(body), .bodyEnd = testing::BodyEnd::close};
}
MockReply slow() { return {.body = "ok:late", .delay = 3s}; }

// Deadline and suspension keep their defaults; tests that need them set them afterwards.
SearchSettings settings(bool concurrent, bool report) {
  return {.concurrent = concurrent, .reportFailures = report};
}

std::string modeName(const SearchSettings& s) {
  return std::string(s.concurrent ? "at once" : "in turn") +
         (s.reportFailures ? ", report" : ", fail");
}

// Reads the list without checking that it is present, so the response must have one.
Pairs unresponsive(const SearchResponse& resp) {
  Pairs out;
  for (const auto& p : *resp.unresponsiveEngines) out.emplace_back(p.name, p.reason);
  return out;
}

SearchRequest request(Strings engines) {
  SearchRequest req;
  req.query = "q";
  req.engines = std::move(engines);
  return req;
}

// Local engines "a" and "b" on mock servers of their own, and the upstream.
struct Services {
  explicit Services(std::chrono::nanoseconds httpTimeout = kHttpTimeout)
      : http(net::newHttpClient(httpTimeout)) {}

  // The engines know these servers only by URL, so the servers must outlive the searches. The HTTP
  // client and the outcome list are shared pointers that a service can hold on to.
  MockHttpServer a, b, upstream;
  std::shared_ptr<const net::HttpClient> http;
  std::shared_ptr<OutcomeList> outcomes = std::make_shared<OutcomeList>();

  // Builds a new registry and service at each call, but all services from one object report to the
  // same outcome list. Without an upstream, only a and b can be asked.
  std::shared_ptr<const Service> service(SearchSettings s, bool withUpstream = true) {
    engines::Registry registry;
    registry["a"] = std::make_shared<MockedEngine>("a", a.baseURL(), http);
    registry["b"] = std::make_shared<MockedEngine>("b", b.baseURL(), http);
    std::optional<upstream::Client> client;
    if (withUpstream) client = *upstream::newClient(upstream.baseURL(), http, "sondreld/test");
    return newService(std::move(client), engines::newPlanner({"a", "b"}), std::move(registry), s,
                      outcomes);
  }

  std::vector<std::size_t> requestCounts() const {
    return {a.requests().size(), b.requests().size(), upstream.requests().size()};
  }
};

TEST(ResilientSearchTest, MixedOutcomesInEveryMode) {
  struct Case {
    std::string name;
    MockReply a, b, upstream;
    Strings titles;                  // report mode
    Pairs unresponsive;              // report mode
    std::vector<int> statuses;       // report mode: the status of each outcome with a reason
    std::string failure;             // fail mode: the start of the error; empty: none
    std::vector<std::size_t> asked;  // fail mode in turn: requests to a, b and the upstream
  };
  // x and y are not local, so they share one upstream request, and its failure is listed under
  // both names. The status is the HTTP error code, or 0 when there was none, as with a time-out, a
  // cut body or an unreadable reply. In the row with the 403, a answers, b gives {"b",
  // "access_denied"} with 403, and the cut upstream body gives x and y "network_error" with 0.
  // Transport errors are matched by their start, since the URL in them changes with the server's
  // port.
  const std::vector<Case> cases = {
      {"all answer", ok("a"), ok("b"), upstreamOK(), {"a", "b", "up"}, {}, {}, "", {1, 1, 1}},
      {"429 first, the others answer",
       status(429),
       ok("b"),
       upstreamOK(),
       {"b", "up"},
       {{"a", "too_many_requests"}},
       {429},
       "a upstream error: status=429",
       {1, 0, 0}},
      {"403, then the upstream's body cut",
       ok("a"),
       status(403),
       cut(R"({"query":"","results":[)"),
       {"a"},
       {{"b", "access_denied"}, {"x", "network_error"}, {"y", "network_error"}},
       {403, 0, 0},
       "b upstream error: status=403",
       {1, 1, 0}},
      {"a time-out, an unreadable reply, an upstream 500",
       slow(),
       {.body = "<html>"},
       status(500),
       {},
       {{"a", "timeout"}, {"b", "invalid_reply"}, {"x", "http_error"}, {"y", "http_error"}},
       {0, 0, 500, 500},
       "GET \"",
       {1, 0, 0}},
      {"a local body cut, an unreadable upstream reply",
       cut("ok:a"),
       ok("b"),
       {.body = "not json"},
       {"b"},
       {{"a", "network_error"}, {"x", "invalid_reply"}, {"y", "invalid_reply"}},
       {0, 0, 0},
       "GET \"",
       {1, 0, 0}},
  };
  for (const auto& c : cases) {
    for (bool concurrent : {false, true}) {
      for (bool report : {false, true}) {
        // New servers and a new outcome list for each mode, so that the counts below start from
        // zero.
        Services s;
        s.a.setReply(c.a);
        s.b.setReply(c.b);
        s.upstream.setReply(c.upstream);
        const SearchSettings mode = settings(concurrent, report);
        const std::string label = c.name + " (" + modeName(mode) + ")";
        const SearchRequest req = request({"a", "b", "x", "y"});
        // The service is a temporary, but it lives to the end of this expression, and runCoroutine
        // has finished the search by then.
        auto resp = testing::runCoroutine(s.service(mode)->search(req));

        const bool fails = !report && !c.failure.empty();
        ASSERT_EQ(bool(resp), !fails) << label;
        if (fails) {
          EXPECT_TRUE(resp.error().message().starts_with(c.failure))
              << label << ": " << resp.error().message();
        } else {
          EXPECT_EQ(titles(*resp), c.titles) << label;
          EXPECT_EQ(unresponsive(*resp), c.unresponsive) << label;
        }
        // Reported, every request goes out; in turn, "fail" stops at the first error (at once,
        // the cancelled requests may or may not have arrived).
        if (report) {
          EXPECT_EQ(s.requestCounts(), (std::vector<std::size_t>{1, 1, 1})) << label;
        } else if (!concurrent) {
          EXPECT_EQ(s.requestCounts(), c.asked) << label;
        }

        if (!report) continue;
        std::vector<Outcome> failures;
        for (const auto& o : s.outcomes->outcomes) {
          if (!o.reason.empty()) failures.push_back(o);
        }
        std::vector<Outcome> want;
        // Joins two lists by index, so a table row needs one status for each unresponsive engine.
        for (std::size_t i = 0; i < c.unresponsive.size(); ++i) {
          want.push_back({c.unresponsive[i].first, c.unresponsive[i].second, c.statuses[i]});
        }
        EXPECT_EQ(failures, want) << label;
        // Three requests still give four outcomes, because x and y are recorded separately though
        // asked together.
        EXPECT_EQ(s.outcomes->outcomes.size(), 4u) << label << ": one outcome per engine asked";
      }
    }
  }
}

TEST(ResilientSearchTest, AtOnceTakesTheSlowestNotTheSum) {
  Services s;
  for (MockHttpServer* server : {&s.a, &s.b}) server->setReply({.body = "ok:t", .delay = 150ms});
  s.upstream.setReply({.body = R"({"results":[]})", .delay = 150ms});
  const SearchRequest req = request({"a", "b", "x"});
  const auto start = std::chrono::steady_clock::now();
  auto resp = testing::runCoroutine(s.service(settings(true, false))->search(req));
  ASSERT_TRUE(resp) << resp.error().message();
  // In turn this takes 450 ms at least.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
  // The outcomes come in the planned order, whichever answered first.
  EXPECT_EQ(s.outcomes->outcomes, (std::vector<Outcome>{{"a", "", 0}, {"b", "", 0}, {"x", "", 0}}));
  // The time of each engine is its own wait, so none can be shorter than the 150 ms delay of the
  // servers.
  for (auto elapsed : s.outcomes->elapsed) EXPECT_GE(elapsed, 150ms);
}

TEST(ResilientSearchTest, FailAtOnceEndsAtTheFirstErrorInPlannedOrder) {
  // b fails at once, but a, before it, is still running: a's answer decides.
  for (bool aFails : {false, true}) {
    // With the short default the held upstream request could end by a time-out of its own, and the
    // test could not show that it was cancelled.
    Services s(kHeldTimeout);
    // The 100 ms give b's failure time to arrive first, so that the order of arrival and the
    // planned order differ.
    s.a.setReply(aFails ? MockReply{.status = 502, .delay = 100ms}
                        : MockReply{.body = "ok:a", .delay = 100ms});
    s.b.setReply(status(500));
    s.upstream.setReply({.hold = true});
    const SearchRequest req = request({"a", "b", "x"});
    const auto start = std::chrono::steady_clock::now();
    auto resp = testing::runCoroutine(s.service(settings(true, false))->search(req));
    ASSERT_FALSE(resp);
    // If a fails too, its 502 is reported although b's 500 came earlier. If a answers, b is the
    // first failure in planned order.
    EXPECT_TRUE(resp.error().message().starts_with(aFails ? "a upstream error: status=502"
                                                          : "b upstream error: status=500"))
        << resp.error().message();
    // The held upstream request was cancelled, not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHeldTimeout);
    // Seen from the server: the client closed the connection of the held request.
    EXPECT_TRUE(s.upstream.waitForClientClose(2s));
  }
}

// Turns a response, an error or an unwritable response into one text, so that two runs can be
// compared as strings.
std::string rendered(const Result<SearchResponse>& resp) {
  std::string out;
  if (!resp) return "error: " + resp.error().message();
  if (!contracts::writeSearchResponseJSON(*resp, out)) return "unwritable";
  return out;
}

// Even the empty reply carries the suggestion "try", which shows whether the rest of that reply
// survives when the upstream is asked instead.
SearchResponse qwantReply(bool empty) {
  SearchResponse r = contracts::emptyResponse("");
  if (!empty) {
    // Creates the list with one blank result in it, which the next lines fill.
    r.results.emplace(1);
    r.results->front().title = "from qwant";
    r.results->front().url = "https://qwant.example/";
  }
  r.suggestions = {"try"};
  return r;
}

TEST(ResilientSearchTest, AtOnceAnswersByteForByteAsInTurn) {
  struct Case {
    std::string name;
    Strings engines;
    bool qwantEmpty;
    Strings upstreamBodies;  // the "engines" of each upstream request, in both modes
  };
  // An engine qwant without results is asked for again through the upstream, hence the body
  // "qwant" in the second row. With results it causes no upstream request. In the first row x and
  // y travel together, their comma escaped as %2C.
  const std::vector<Case> cases = {
      {"locals and the upstream", {"a", "qwant", "b", "x", "y"}, false, {"x%2Cy"}},
      {"qwant falls back, nothing else upstream", {"a", "qwant"}, true, {"qwant"}},
      {"qwant answers, nothing upstream", {"qwant", "a"}, false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> replies;
    std::vector<Strings> bodies;
    for (bool concurrent : {false, true}) {
      Services s;
      s.a.setReply({.body = "ok:from a", .delay = 60ms});  // the last to answer
      s.b.setReply(ok("from b"));
      // Puts the engines part of the request body into the title, so a difference in what the
      // upstream was asked also shows up in the rendered reply.
      s.upstream.setHandler([](const testing::RecordedRequest& r) {
        return MockReply{.body = R"({"query":"up","results":[{"title":")" +
                                 r.body.substr(r.body.find("engines=")) +
                                 R"(","url":"https://u/"}],"suggestions":["up"]})"};
      });
      engines::Registry registry;
      registry["a"] = std::make_shared<MockedEngine>("a", s.a.baseURL(), s.http);
      registry["b"] = std::make_shared<MockedEngine>("b", s.b.baseURL(), s.http);
      registry["qwant"] = std::make_shared<FixedEngine>("qwant", qwantReply(c.qwantEmpty));
      auto service = newService(*upstream::newClient(s.upstream.baseURL(), s.http, "sondreld/test"),
                                engines::newPlanner({"a", "b", "qwant"}), std::move(registry),
                                settings(concurrent, false));
      const SearchRequest req = request(c.engines);
      replies.push_back(rendered(testing::runCoroutine(service->search(req))));
      Strings sent;
      for (const auto& r : s.upstream.requests()) sent.push_back(r.body);
      bodies.push_back(sent);
    }
    EXPECT_EQ(replies[0], replies[1]) << c.name;
    EXPECT_EQ(bodies[0], bodies[1]) << c.name;
    // Stops the test on a different count, because the loop below indexes the expected list by the
    // position of each body. One mode is enough there, as both were compared just above.
    ASSERT_EQ(bodies[0].size(), c.upstreamBodies.size()) << c.name;
    for (std::size_t i = 0; i < bodies[0].size(); ++i) {
      // The closing "&" makes the match exact: without it "engines=qwant" would also match a
      // longer list that starts with qwant.
      EXPECT_NE(bodies[0][i].find("engines=" + c.upstreamBodies[i] + "&"), std::string::npos)
          << c.name << ": " << bodies[0][i];
    }
  }
}

TEST(ResilientSearchTest, AtOnceAnEmptyQwantGetsAnUpstreamRequestOfItsOwn) {
  Services s;
  s.upstream.setReply(upstreamOK());
  engines::Registry registry;
  registry["qwant"] = std::make_shared<FixedEngine>("qwant", qwantReply(true));
  auto service =
      newService(*upstream::newClient(s.upstream.baseURL(), s.http, "sondreld/test"),
                 engines::newPlanner({"qwant"}), std::move(registry), settings(true, false));
  // At once, the request for x does not wait to learn that qwant came back empty, so qwant needs a
  // second request. The two must not arrive as one list.
  const SearchRequest req = request({"qwant", "x"});
  auto resp = testing::runCoroutine(service->search(req));
  ASSERT_TRUE(resp) << resp.error().message();
  Strings engines;
  for (const auto& r : s.upstream.requests()) {
    // 8 is the length of "engines="; the name runs from there to the next "&".
    const auto start = r.body.find("engines=") + 8;
    engines.push_back(r.body.substr(start, r.body.find('&', start) - start));
  }
  std::ranges::sort(engines);  // both went out at once
  EXPECT_EQ(engines, (Strings{"qwant", "x"}));
  // qwant's own suggestion is kept although the upstream was asked in its place.
  EXPECT_EQ(*resp->suggestions, (Strings{"try"}));
}

TEST(ResilientSearchTest, TheDeadlineAndTimeoutLimitCutSlowEnginesOff) {
  struct Case {
    std::string name;
    bool concurrent;
    std::chrono::nanoseconds deadline;
    std::optional<double> timeoutLimit;
    Strings titles;
    Pairs unresponsive;
  };
  // The shorter of the two limits applies; timeoutLimit is in seconds, so 0.15 means 150 ms and
  // beats the 10 s deadline, while 5.0 loses to 150 ms. Engines that were cut off or never reached
  // are listed as "timeout", and the answers that came in time are kept.
  const std::vector<Case> cases = {
      {"deadline, at once", true, 150ms, std::nullopt, {"b", "up"}, {{"a", "timeout"}}},
      {"timeout_limit shorter than the deadline", true, 10s, 0.15, {"b", "up"}, {{"a", "timeout"}}},
      {"deadline shorter than timeout_limit", true, 150ms, 5.0, {"b", "up"}, {{"a", "timeout"}}},
      // In turn, the engines after the slow one are not reached in time.
      {"deadline, in turn",
       false,
       150ms,
       std::nullopt,
       {},
       {{"a", "timeout"}, {"b", "timeout"}, {"x", "timeout"}}},
  };
  for (const auto& c : cases) {
    Services s(5s);  // only the deadline cuts the slow engine off
    s.a.setReply({.body = "ok:a", .delay = 3s});
    s.b.setReply(ok("b"));
    s.upstream.setReply(upstreamOK());
    SearchSettings mode = settings(c.concurrent, true);
    mode.deadline = c.deadline;
    SearchRequest req = request({"a", "b", "x"});
    req.timeoutLimit = c.timeoutLimit;
    const auto start = std::chrono::steady_clock::now();
    auto service = s.service(mode);
    auto resp = testing::runCoroutine(service->search(req));
    // Running out of time is not an error in report mode; even with no results a response is
    // returned.
    ASSERT_TRUE(resp) << c.name << ": " << resp.error().message();
    // Well above the 150 ms limit and well below the 3 s delay, so waiting for the slow engine
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.name;
    EXPECT_EQ(titles(*resp), c.titles) << c.name;
    EXPECT_EQ(unresponsive(*resp), c.unresponsive) << c.name;
    EXPECT_TRUE(s.a.waitForClientClose(2s)) << c.name << ": the slow exchange was cancelled";
  }
}

TEST(ResilientSearchTest, FailingEnginesArePausedAndComeBack) {
  Services s;
  s.a.setReply(status(500));
  s.b.setReply(ok("b"));
  SearchSettings mode = settings(true, true);
  // Two failures in a row pause an engine, and 200 ms later it may be asked again.
  mode.suspendAfter = 2;
  mode.suspendFor = 200ms;
  // One service is used for all four searches, since the failures have to add up from one search
  // to the next.
  auto service = s.service(mode, /*withUpstream=*/false);
  const SearchRequest req = request({"a", "b"});
  // The response is a temporary, but unresponsive copies names and reasons out of it before it
  // goes.
  auto search = [&] { return unresponsive(*testing::runCoroutine(service->search(req))); };

  EXPECT_EQ(search(), (Pairs{{"a", "http_error"}}));
  EXPECT_EQ(search(), (Pairs{{"a", "http_error"}}));  // the second in a row: paused
  EXPECT_EQ(search(), (Pairs{{"a", "suspended"}}));
  // The third search named a as suspended without sending it a request, so the count stays at two.
  EXPECT_EQ(s.a.requests().size(), 2u);
  // Longer than the pause of 200 ms, so that a is due again.
  std::this_thread::sleep_for(250ms);
  s.a.setReply(ok("a"));
  EXPECT_EQ(search(), Pairs{});  // asked again after the pause, and it answered
  EXPECT_EQ(s.a.requests().size(), 3u);
  // b was asked in all four searches: the pause of one engine does not affect another.
  EXPECT_EQ(s.b.requests().size(), 4u);
}

TEST(ResilientSearchTest, RefusalsPauseAtOnce) {
  // A reply that succeeds as a call but names the engine as blocked; the service has to treat it
  // as a refusal all the same.
  SearchResponse blocked =
      engines::unresponsiveResponse("", "qwant", std::string(engines::kBlockedReason));
  for (bool captcha : {false, true}) {
    Services s;
    s.a.setReply(status(429));
    engines::Registry registry;
    registry["a"] = std::make_shared<MockedEngine>("a", s.a.baseURL(), s.http);
    registry["qwant"] = std::make_shared<FixedEngine>("qwant", blocked);
    SearchSettings mode = settings(false, true);
    // Three ordinary failures would be needed, so a pause after the first search can only come
    // from the refusal itself.
    mode.suspendAfter = 3;
    // Far longer than the test runs, so the second search falls within the pause.
    mode.suspendFor = 60s;
    auto service =
        newService(std::nullopt, engines::newPlanner({"a", "qwant"}), std::move(registry), mode);
    const SearchRequest req = request({captcha ? "qwant" : "a"});
    auto first = testing::runCoroutine(service->search(req));
    auto second = testing::runCoroutine(service->search(req));
    const std::string engine = captcha ? "qwant" : "a";
    // The first search still gives the real reason; "suspended" appears from the second one on.
    EXPECT_EQ(unresponsive(*first),
              (Pairs{{engine, captcha ? "captcha_or_js_block" : "too_many_requests"}}));
    EXPECT_EQ(unresponsive(*second), (Pairs{{engine, "suspended"}}));
  }
}

TEST(ResilientSearchTest, EnginesOnlyTheUpstreamCouldAnswerAreNamedWithoutOne) {
  for (bool report : {false, true}) {
    Services s;
    s.a.setReply(ok("a"));
    auto service = s.service(settings(false, report), /*withUpstream=*/false);
    // a stands between the two engines that nobody can answer, so the test also shows that they do
    // not keep it from being asked.
    const SearchRequest req = request({"x", "a", "y"});
    auto resp = testing::runCoroutine(service->search(req));
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(titles(*resp), Strings{"a"});
    // The search succeeds either way; without report mode x and y are left out silently.
    EXPECT_EQ(unresponsive(*resp),
              report ? (Pairs{{"x", "no_upstream"}, {"y", "no_upstream"}}) : Pairs{});
  }
}

TEST(ResilientSearchTest, CategoriesWithoutALocalRuleAreForwardedWhenSet) {
  struct Case {
    std::string name;
    bool forward;
    Strings engines;
    Strings categories;
    Strings sent;  // upstream bodies
  };
  // In these rows general and science have a local rule, while news and images have none. With
  // forwarding on, {"general", "News", "images"} sends only "News%2Cimages", in the case given,
  // and no engines field. Once the request names engines, its categories go along with them as
  // they are.
  const std::vector<Case> cases = {
      {"off: nothing for the upstream", false, {}, {"general", "news"}, {}},
      {"on: the unruled categories alone",
       true,
       {},
       {"general", "News", "images"},
       {"categories=News%2Cimages&format=json&language=auto&pageno=1&q=q&safesearch=0"}},
      {"on, every category ruled", true, {}, {"science"}, {}},
      {"on, but the request names engines: as today",
       true,
       {"x"},
       {"news"},
       {"categories=news&engines=x&format=json&language=auto&pageno=1&q=q&safesearch=0"}},
  };
  for (const auto& c : cases) {
    MockHttpServer upstream;
    upstream.setReply(upstreamOK());
    auto http = net::newHttpClient(kHttpTimeout);
    engines::Registry registry;
    registry["wikipedia"] = std::make_shared<FixedEngine>("wikipedia", qwantReply(false));
    auto service = newService(
        *upstream::newClient(upstream.baseURL(), http, "sondreld/test"),
        engines::newPlanner({"wikipedia", "braveapi", "qwant", "arxiv", "crossref"}, c.forward),
        std::move(registry));
    SearchRequest req = request(c.engines);
    // The expected bodies spell out the language and page number, so both are set here and not
    // left to the defaults.
    req.language = "auto";
    req.pageno = 1;
    req.categories = c.categories;
    auto resp = testing::runCoroutine(service->search(req));
    ASSERT_TRUE(resp) << c.name << ": " << resp.error().message();
    Strings sent;
    for (const auto& r : upstream.requests()) sent.push_back(r.body);
    // Compares complete bodies, so the order of the fields, which is alphabetical, matters too.
    EXPECT_EQ(sent, c.sent) << c.name;
  }
}

TEST(ResilientSearchTest, ASlowEngineIsCancelledWhenTheClientLeaves) {
  for (bool concurrent : {false, true}) {
    Services s(kHeldTimeout);
    s.a.setReply({.hold = true});
    s.b.setReply({.hold = true});
    auto service = s.service(settings(concurrent, true));
    const SearchRequest req = request({"a", "b"});
    // The test runs a loop of its own, because it has to cancel the search from outside while it
    // is running.
    boost::asio::io_context loop;
    boost::asio::cancellation_signal leave;
    bool done = false;
    boost::asio::co_spawn(
        loop, service->search(req),
        boost::asio::bind_cancellation_slot(
            leave.slot(), [&](std::exception_ptr, Result<SearchResponse>) { done = true; }));
    // The client leaves once the first engine has been asked.
    std::thread watcher([&] {
      // Waits on another thread because this one is busy running the loop. In turn, b must not be
      // waited for: a is held, so b is never asked.
      s.a.waitForRequests(1, 2s);
      if (concurrent) s.b.waitForRequests(1, 2s);
      // A cancellation signal is not thread-safe, so it is emitted on the thread that runs the
      // loop and not from the watcher. The held search keeps the loop running until then.
      boost::asio::post(loop, [&] { leave.emit(boost::asio::cancellation_type::terminal); });
    });
    const auto start = std::chrono::steady_clock::now();
    // Returns once no work is left, that is, after the search has ended and the posted signal has
    // run.
    loop.run();
    // The watcher refers to local variables, so it must be joined before they go out of scope.
    watcher.join();
    EXPECT_TRUE(done);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHeldTimeout);
    EXPECT_TRUE(s.a.waitForClientClose(2s));
    // At once, b had already been asked when the client left. In turn, the cancellation must also
    // keep the search from going on to b.
    EXPECT_EQ(s.b.requests().size(), concurrent ? 1u : 0u);
  }
}

}  // namespace
}  // namespace sondrel::search
