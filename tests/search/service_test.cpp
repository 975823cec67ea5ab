/*
 * Runs searches through a real service whose local engines are fakes and whose upstream is a mock
 * HTTP server. A test builds a Harness, registers fakes or sets the upstream's reply, and then
 * runs a search or suggestions coroutine to its end. It judges the outcome from the merged
 * response or error, from the log the fakes share, which gives the order in which they ran, and
 * from the requests the mock server recorded. Fakes have to be registered before the service is
 * built, since the registry is handed over at that point.
 */
#include "search/service.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/mock_http_server.h"
#include "support/result_titles.h"
#include "support/run_coroutine.h"

namespace sondrel::search {
namespace {

using contracts::MainResult;
using contracts::SearchRequest;
using contracts::SearchResponse;
using testing::MockHttpServer;
using testing::titles;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// Answers with a fixed reply and records, in a log shared by all fakes, that it was asked.
class FakeEngine : public engines::Engine {
 public:
  FakeEngine(std::string name, Result<SearchResponse> reply, std::shared_ptr<Strings> log)
      : name_(std::move(name)), reply_(std::move(reply)), log_(std::move(log)) {}

  std::string_view name() const override { return name_; }

  // The body starts only once the awaitable is awaited, so a log entry proves that the engine was
  // really run and not merely that search() was called.
  boost::asio::awaitable<Result<SearchResponse>> search(const SearchRequest&) const override {
    log_->push_back(name_);
    co_return reply_;
  }

 private:
  std::string name_;
  Result<SearchResponse> reply_;
  std::shared_ptr<Strings> log_;
};

// Here emplace(1) replaces the empty list with a list of one default result, which then gets the
// title.
SearchResponse withResult(std::string title) {
  SearchResponse resp = contracts::emptyResponse("");
  resp.results.emplace(1);
  resp.results->front().title = std::move(title);
  return resp;
}

// The count of 4 goes with an empty result list, so a fallback rule that trusted numberOfResults
// instead of the lists would fail the tests.
SearchResponse withSuggestionOnly() {
  SearchResponse resp = contracts::emptyResponse("");
  resp.suggestions = {"try this"};
  resp.numberOfResults = 4;
  return resp;
}

// The spaces around the query are deliberate: the tests expect them back unchanged, so trimming in
// the echoed query would show.
SearchRequest request(const Strings& engines) {
  SearchRequest req;
  req.query = " the query ";
  req.engines = engines;
  req.categories = {"general"};
  return req;
}

// Fake local engines and the mock server as the upstream.
struct Harness {
  MockHttpServer upstream;
  engines::Registry registry;
  std::shared_ptr<Strings> log = std::make_shared<Strings>();

  Harness() {
    // The reply's own query is empty, so a query found in the merged response must have come from
    // the request.
    upstream.setReply({.body = R"({"query":"","results":[{"title":"from upstream"}]})"});
  }

  void addEngine(const std::string& name, Result<SearchResponse> reply) {
    registry[name] = std::make_shared<FakeEngine>(name, std::move(reply), log);
  }

  // Names in `ported` are the ones the planner may give to local engines; other names are left for
  // the upstream. Without withUpstream the client stays nullopt and nothing can be forwarded.
  std::shared_ptr<const Service> service(const Strings& ported, bool withUpstream = true) {
    std::optional<upstream::Client> client;
    if (withUpstream) {
      client = *upstream::newClient(upstream.baseURL(), net::newHttpClient(5s), "sondreld/test");
    }
    return newService(std::move(client), engines::newPlanner(ported), registry);
  }

  Result<SearchResponse> search(const Strings& ported, const Strings& engines,
                                bool withUpstream = true) {
    // The request is a named local and the service a temporary that lives to the end of the return
    // expression, so both outlast the coroutine that runs inside it.
    const SearchRequest req = request(engines);
    return testing::runCoroutine(service(ported, withUpstream)->search(req));
  }

  // The "engines" field of each upstream request, still form-encoded.
  Strings upstreamEngines() const {
    Strings out;
    for (const auto& r : upstream.requests()) {
      // The 8 skips "engines=" itself. In "engines=other&q=x" the value starts at 8 and the next
      // "&" is at 13, which gives the five characters "other". When the field comes last, find
      // returns npos and substr stops at the end of the body.
      const auto start = r.body.find("engines=") + 8;
      out.push_back(r.body.substr(start, r.body.find('&', start) - start));
    }
    return out;
  }
};

// A failed ASSERT leaves only this helper, not the calling test, but it does keep the lines below
// from reading a response that isn't there.
void expectEcho(const Result<SearchResponse>& resp, const std::string& label) {
  ASSERT_TRUE(resp) << label << ": " << resp.error().message();
  EXPECT_EQ(resp->query, " the query ") << label;
  EXPECT_EQ(resp->numberOfResults, 0) << label;
  // Each list has to be present and empty; an absent one gives false and fails too.
  for (bool empty :
       {resp->results && resp->results->empty(), resp->answers && resp->answers->empty(),
        resp->corrections && resp->corrections->empty(),
        resp->infoboxes && resp->infoboxes->empty(),
        resp->suggestions && resp->suggestions->empty(),
        resp->unresponsiveEngines && resp->unresponsiveEngines->empty()}) {
    EXPECT_TRUE(empty) << label;
  }
}

TEST(ServiceTest, NothingAskedEchoesTheQueryWithEmptyLists) {
  {
    // The planner leaves "webone" to the upstream, but there is no client to ask, and that counts
    // as an empty answer rather than an error.
    Harness h;
    expectEcho(h.search({"wikipedia"}, {"webone"}, /*withUpstream=*/false), "no upstream");
  }
  {
    Harness h;  // planned locally, but no engine is registered under the name
    expectEcho(h.search({"ghost"}, {"ghost"}), "unregistered");
    EXPECT_TRUE(h.upstream.requests().empty());
  }
}

TEST(ServiceTest, LocalEnginesInPlannerOrderThenUpstreamLast) {
  Harness h;
  h.addEngine("a", withResult("from a"));
  h.addEngine("b", withResult("from b"));
  // The request names b before a, and "other" between them. The local engines keep the request's
  // order, b then a, while the upstream's result moves to the end.
  auto resp = h.search({"a", "b"}, {"b", "other", "a"});
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(*h.log, (Strings{"b", "a"}));
  EXPECT_EQ(h.upstreamEngines(), (Strings{"other"}));
  EXPECT_EQ(titles(*resp), (Strings{"from b", "from a", "from upstream"}));
  EXPECT_EQ(resp->query, " the query ");  // every response had an empty query
}

TEST(ServiceTest, EmptyLocalQwantIsAskedOfTheUpstream) {
  struct Case {
    std::string name;
    std::optional<SearchResponse> qwantReply;  // nullopt: qwant is not registered
    Strings engines;
    bool withUpstream;
    // One string for each upstream request, so names sent together share a string, joined by an
    // encoded comma: "other%2Cqwant" is a single request for two engines.
    Strings upstreamAsked;
    Strings titles;
    Strings suggestions;
  };
  const std::vector<Case> cases = {
      {"suggestions only still fall back, after the planned names",
       withSuggestionOnly(),
       {"qwant", "other"},
       true,
       {"other%2Cqwant"},
       {"from upstream"},
       {"try this"}},
      {"fallback alone",
       contracts::emptyResponse(""),
       {"qwant"},
       true,
       {"qwant"},
       {"from upstream"},
       {}},
      {"a result: no fallback",
       withResult("from qwant"),
       {"qwant", "other"},
       true,
       {"other"},
       {"from qwant", "from upstream"},
       {}},
      {"a result and nothing else upstream",
       withResult("from qwant"),
       {"qwant"},
       true,
       {},
       {"from qwant"},
       {}},
      {"no upstream client", withSuggestionOnly(), {"qwant"}, false, {}, {}, {"try this"}},
      {"qwant not registered",
       std::nullopt,
       {"qwant", "other"},
       true,
       {"other"},
       {"from upstream"},
       {}},
  };
  // A new harness for each case keeps the recorded requests of one case out of the next.
  for (const auto& c : cases) {
    Harness h;
    if (c.qwantReply) h.addEngine("qwant", *c.qwantReply);
    // The planner treats qwant as local in every case, even when it is not registered. Then the
    // name is dropped: the last case asks the upstream for "other" alone.
    auto resp = h.search({"qwant"}, c.engines, c.withUpstream);
    ASSERT_TRUE(resp) << c.name << ": " << resp.error().message();
    EXPECT_EQ(h.upstreamEngines(), c.upstreamAsked) << c.name;
    EXPECT_EQ(titles(*resp), c.titles) << c.name;
    EXPECT_EQ(*resp->suggestions, c.suggestions) << c.name;
  }
}

TEST(ServiceTest, ShouldFallbackOnlyForAnEmptyQwant) {
  SearchResponse absent;  // every list absent
  SearchResponse answer = contracts::emptyResponse("");
  // A null entry is still an entry, so the list counts as non-empty.
  answer.answers = {nullptr};
  SearchResponse infobox = contracts::emptyResponse("");
  infobox.infoboxes = {nullptr};
  SearchResponse unresponsive = contracts::emptyResponse("");
  unresponsive.unresponsiveEngines = {
      {contracts::UnresponsiveEngine{"qwant", "captcha_or_js_block"}}};
  // Results, answers and infoboxes each rule out the fallback; suggestions and unresponsive
  // engines do not. The name is compared with case, so "Qwant" gets no fallback even with every
  // list absent.
  const std::vector<std::tuple<std::string, SearchResponse, bool>> cases = {
      {"qwant", absent, true},       {"qwant", withSuggestionOnly(), true},
      {"qwant", unresponsive, true}, {"qwant", withResult("r"), false},
      {"qwant", answer, false},      {"qwant", infobox, false},
      {"Qwant", absent, false},      {"wikipedia", absent, false},
  };
  for (const auto& [name, resp, want] : cases) {
    EXPECT_EQ(shouldFallbackToUpstream(name, resp), want) << name;
  }
}

TEST(ServiceTest, FirstErrorEndsTheSearchUnchanged) {
  {
    Harness h;
    h.addEngine("a", withResult("from a"));
    h.addEngine("b", fail("b engine upstream error: status=500 body=\"\""));
    h.addEngine("c", withResult("from c"));
    // The failure of b stops the run: c is missing from the log, the upstream is not asked for
    // "other", and the result already obtained from a is given up.
    auto resp = h.search({"a", "b", "c"}, {"a", "b", "c", "other"});
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().message(), "b engine upstream error: status=500 body=\"\"");
    EXPECT_EQ(*h.log, (Strings{"a", "b"}));
    EXPECT_TRUE(h.upstream.requests().empty());
  }
  {
    Harness h;
    h.addEngine("a", withResult("from a"));
    // An upstream failure also fails the whole search, although a has answered by then.
    h.upstream.setReply({.status = 503, .body = "down"});
    auto resp = h.search({"a"}, {"a", "other"});
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().message(), "upstream search failed: status=503 body=\"down\"");
  }
}

TEST(ServiceTest, LocalEnginesAreTheRegistrysThatThePlannerKeeps) {
  Harness h;
  for (const char* name : {"b", "a", "c"}) h.addEngine(name, withResult(name));
  // The names come back as a, c although the planner was given c, a. The registered b is left out
  // because the planner lacks it, and "not-registered" because the registry does.
  EXPECT_EQ(h.service({"c", "a", "not-registered"})->localEngines(), (Strings{"a", "c"}));
  EXPECT_EQ(h.service({})->localEngines(), Strings{});
}

TEST(ServiceTest, SuggestionsComeFromTheUpstreamForAQuery) {
  Harness h;
  h.upstream.setReply({.body = R"(["x", ["x y"]])"});
  const auto suggestions = [&](bool withUpstream, std::string_view query) {
    return testing::runCoroutine(h.service({}, withUpstream)->suggestions(query));
  };
  // A blank query succeeds with an empty list even without a client, so blankness has to be tested
  // before the client is looked for.
  for (const auto& [withUpstream, query] :
       {std::pair{false, ""}, std::pair{true, ""}, std::pair{true, " \t"}}) {
    auto none = suggestions(withUpstream, query);
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_EQ(*none, Strings{});
  }
  auto noUpstream = suggestions(false, "x");
  ASSERT_FALSE(noUpstream);
  EXPECT_EQ(noUpstream.error().message(), "no upstream");
  // The mock would have answered happily, so only its empty record shows that the blank queries
  // were not sent.
  EXPECT_TRUE(h.upstream.requests().empty());
  auto some = suggestions(true, "x");
  ASSERT_TRUE(some) << some.error().message();
  EXPECT_EQ(*some, Strings{"x y"});
  h.upstream.setReply({.status = 502});
  EXPECT_FALSE(suggestions(true, "x"));
}

}  // namespace
}  // namespace sondrel::search
