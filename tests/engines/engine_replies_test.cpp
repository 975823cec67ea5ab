// How every local engine takes a reply whose body breaks off or passes the engine's cap: the
// status still decides, a JSON value that arrived whole still reads, and anything else fails
// with one clear message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine_test_env.h"
#include "engines/arxiv.h"
#include "engines/brave.h"
#include "engines/crossref.h"
#include "engines/engine.h"
#include "engines/qwant.h"
#include "engines/wikipedia.h"

namespace sondrel::engines {
namespace {

using testing::BodyEnd;

// An engine over the real HTTP client with its outside service at the mock's address.
struct EngineUnderTest {
  // Also the key by which readsJSON and the second test pick an engine, so a renamed row must be
  // renamed there too.
  std::string name;  // as its errors name it
  std::function<std::unique_ptr<Engine>(const std::string& baseURL)> make;
  std::string reply;  // a successful reply with one row
  // The tests build bodies from this number, so it must equal the engine's own limit exactly.
  std::size_t cap;    // the most of a successful reply that it reads
};

std::shared_ptr<const net::HttpClient> client() {
  return net::newHttpClient(std::chrono::seconds(10));
}

// Built on the first call and kept until the program ends, so references and iterators into the
// list stay valid in the tests.
const std::vector<EngineUnderTest>& enginesUnderTest() {
  constexpr std::size_t k4MiB = std::size_t{4} << 20;
  static const std::vector<EngineUnderTest> kEngines = {
      {"wikipedia",
       [](const std::string& base) {
         EngineSettings s;
         s.wikipediaBaseURL = base;
         return std::make_unique<WikipediaEngine>(client(), s);
       },
       R"({"title":"Go","content_urls":{"desktop":{"page":"https://w.example/Go"}}})", k4MiB},
      {"arxiv",
       [](const std::string& base) {
         EngineSettings s;
         s.arxivBaseURL = base;
         return std::make_unique<ArxivEngine>(client(), s);
       },
       "<feed><entry><title>T</title><id>https://a.example/1</id></entry></feed>", k4MiB},
      {"crossref",
       [](const std::string& base) {
         EngineSettings s;
         s.crossrefBaseURL = base;
         return std::make_unique<CrossrefEngine>(client(), s);
       },
       R"({"message":{"items":[{"title":["T"],"URL":"https://c.example/1"}]}})", k4MiB},
      {"brave",
       [](const std::string& base) {
         EngineSettings s;
         s.braveBaseURL = base;
         return std::make_unique<BraveEngine>(client(), "key", "", 20, s);
       },
       R"({"web":{"results":[{"title":"T","url":"https://b.example/"}]}})", k4MiB},
      {"qwant",
       [](const std::string& base) {
         EngineSettings s;
         s.qwantAPIBaseURL = base;
         return std::make_unique<QwantEngine>(client(), "web", 10, s);
       },
       R"({"status":"success","data":{"result":{"items":{"mainline":)"
       R"({"items":{"title":"T","url":"https://q.example/"}}}}}})",
       std::size_t{2} << 20},
      {"qwant lite",
       [](const std::string& base) {
         EngineSettings s;
         s.qwantLiteBaseURL = base;
         // The same class as the row before, but in this mode it asks the lite address and reads
         // an HTML page instead of JSON. It therefore has its own row, with a different cap.
         return std::make_unique<QwantEngine>(client(), "web-lite", 10, s);
       },
       R"(<section><article><h2><a href="https://l.example/">T</a></h2>)"
       R"(<span class="url partner">https://l.example/</span></article></section>)",
       k4MiB},
  };
  return kEngines;
}

// A JSON reader can tell that its value is complete even when the connection broke afterwards. The
// arxiv feed and the lite page are not read that way, so for them any break is a failure. A new
// engine that reads something other than JSON has to be added here.
bool readsJSON(const EngineUnderTest& engine) {
  return engine.name != "arxiv" && engine.name != "qwant lite";
}

// "rows N", "unresponsive NAME:REASON", or the error's message with the URL that was asked
// written as "{url}".
std::string outcome(const Result<contracts::SearchResponse>& response, const std::string& url) {
  if (!response) {
    std::string message = response.error().message();
    const std::size_t at = message.find(url);
    // The mock's address is known only at run time; the placeholder lets the expected messages be
    // constants. A message without the URL is returned as it is.
    if (at != std::string::npos) message.replace(at, url.size(), "{url}");
    return message;
  }
  // Both lists must be present here, which holds for these tests because their query is never
  // blank. An unresponsive engine takes precedence over the row count, and only the first one is
  // reported.
  if (!response->unresponsiveEngines->empty()) {
    const auto& pair = response->unresponsiveEngines->front();
    return "unresponsive " + pair.name + ":" + pair.reason;
  }
  return "rows " + std::to_string(response->results->size());
}

// The two texts follow how the body ended: this one for a connection closed early, the next for
// one that was reset.
constexpr char kPartial[] = R"(GET "{url}" failed: transferred a partial file)";
constexpr char kReset[] = R"(GET "{url}" failed: failure when receiving data from the peer)";

TEST(EngineRepliesTest, StatusDecidesThenTheBodyMustBeWholeOrAWholeValue) {
  struct Case {
    std::string label;
    int status;
    BodyEnd end;
    // The body and the expected outcome are functions of the engine, because reply, name, cap and
    // format differ from row to row.
    std::function<std::string(const EngineUnderTest&)> body;
    std::function<std::string(const EngineUnderTest&)> want;
  };
  auto whole = [](const EngineUnderTest& e) { return e.reply; };
  // Half the length falls inside the value. The crossref reply has 67 bytes, so 33 are sent and
  // the text stops within the title, after ["T.
  auto half = [](const EngineUnderTest& e) { return e.reply.substr(0, e.reply.size() / 2); };
  // The inner lambda holds its own copy of the string, so it stays usable after this call returns.
  auto text = [](std::string s) { return [s](const EngineUnderTest&) { return s; }; };
  const std::vector<Case> cases = {
      {"an error status cut short quotes what arrived", 503, BodyEnd::close, text("busy \"now"),
       [](const EngineUnderTest& e) {
         // The backslash is part of the expected message: a quote inside the body is escaped, so
         // it can't be taken for the closing one.
         return e.name + R"( upstream error: status=503 body="busy \"now")";
       }},
      {"a reset error reply too", 500, BodyEnd::reset, text("down"),
       [](const EngineUnderTest& e) {
         return e.name + R"( upstream error: status=500 body="down")";
       }},
      {"a whole value before the break reads", 200, BodyEnd::close, whole,
       [](const EngineUnderTest& e) { return readsJSON(e) ? "rows 1" : kPartial; }},
      {"a whole value before the reset reads", 200, BodyEnd::reset, whole,
       [](const EngineUnderTest& e) { return readsJSON(e) ? "rows 1" : kReset; }},
      {"a body cut inside its value fails", 200, BodyEnd::close, half, text(kPartial)},
      {"a body reset inside its value fails", 200, BodyEnd::reset, half, text(kReset)},
      {"nothing of the body arrived", 200, BodyEnd::close, text(""), text(kPartial)},
      {"a whole body beyond the cap fails", 200, BodyEnd::whole,
       [](const EngineUnderTest& e) { return e.reply + std::string(e.cap, ' '); },
       [](const EngineUnderTest& e) {
         // The body exceeds the cap by the length of the reply. The value itself arrived whole and
         // early, yet even the JSON engines must fail. The shift turns bytes into MiB, giving 4,
         // or 2 for qwant.
         return e.name + ": reply larger than " + std::to_string(e.cap >> 20) + " MiB";
       }},
      {"just under the cap reads", 200, BodyEnd::whole,
       // A page's padding is a comment: as much text would cost the HTML reader more time than
       // a page may take.
       [](const EngineUnderTest& e) {
         // The padding brings the body to exactly the cap, so a reply of that size must still be
         // read.
         if (e.name != "qwant lite") return e.reply + std::string(e.cap - e.reply.size(), ' ');
         // The 7 is the length of the comment's opening and closing marks, 4 + 3, so this body is
         // exactly the cap long as well.
         return e.reply + "<!--" + std::string(e.cap - e.reply.size() - 7, ' ') + "-->";
       },
       text("rows 1")},
  };
  testing::MockHttpServer server;
  for (const EngineUnderTest& engine : enginesUnderTest()) {
    // One engine serves all the cases in turn, so a broken or reset exchange must not spoil the
    // search after it.
    const auto made = engine.make(server.baseURL());
    for (const Case& c : cases) {
      SCOPED_TRACE(engine.name + ": " + c.label);
      server.setReply({.status = c.status, .body = c.body(engine), .bodyEnd = c.end});
      const auto request = searchRequest("q");
      auto response = testing::runCoroutine(made->search(request));
      // Read after the search, since each engine builds its own path and query. The last recorded
      // request is the one this case made.
      const std::string url = server.baseURL() + server.requests().back().target;
      EXPECT_EQ(outcome(response, url), c.want(engine));
    }
  }
}

// The statuses that an engine answers without an error keep doing so when the body breaks off.
TEST(EngineRepliesTest, StatusesThatAreNoErrorStayNoneWhenTheBodyBreaksOff) {
  struct Case {
    std::string engine;
    int status;
    BodyEnd end;
    std::string want;
  };
  // Both qwant modes report themselves as plain "qwant", unlike in their error messages, where the
  // lite mode has its own name.
  const std::vector<Case> cases = {
      {"wikipedia", 404, BodyEnd::close, "rows 0"},
      {"wikipedia", 404, BodyEnd::reset, "rows 0"},
      {"qwant", 403, BodyEnd::close, "unresponsive qwant:captcha_or_js_block"},
      {"qwant", 429, BodyEnd::reset, "unresponsive qwant:captcha_or_js_block"},
      {"qwant lite", 403, BodyEnd::reset, "unresponsive qwant:captcha_or_js_block"},
      {"qwant lite", 429, BodyEnd::close, "unresponsive qwant:captcha_or_js_block"},
  };
  testing::MockHttpServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine + " " + std::to_string(c.status));
    const auto& engines = enginesUnderTest();
    const auto engine = std::ranges::find(engines, c.engine, &EngineUnderTest::name);
    // A misspelt name in the table stops the test here, before the end iterator is dereferenced.
    ASSERT_NE(engine, engines.end());
    // The body is neither complete nor JSON, so the expected outcomes can only come from the
    // status.
    server.setReply({.status = c.status, .body = "<html>not here", .bodyEnd = c.end});
    const auto request = searchRequest("q");
    // The engine is a temporary that lives until the end of this statement, long enough for the
    // search to finish. Splitting the line would need a variable to hold it.
    auto response = testing::runCoroutine(engine->make(server.baseURL())->search(request));
    EXPECT_EQ(outcome(response, server.baseURL() + server.requests().back().target), c.want);
  }
}

}  // namespace
}  // namespace sondrel::engines
