// /config, /autocompleter, /opensearch.xml, /rss.xsl and CORS through real sockets: the server on
// port 0, the upstream played by a mock.
#include <expat.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/mock_http_server.h"
#include "support/raw_http_client.h"
#include "support/search_stack.h"

namespace sondrel::httpapi {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;
using testing::MockHttpServer;
using testing::MockReply;
using testing::TestResponse;
using Lines = std::vector<std::string>;

// The last "\r\n" here is the blank line that ends the header block, so each header passed in must
// bring its own CRLF. Given headers replace the default Host instead of adding to it: passing ""
// sends a request with no Host at all, which the opensearch tests rely on.
std::string get(std::string_view target, std::string_view headers = "Host: test\r\n") {
  return std::string("GET ").append(target).append(" HTTP/1.1\r\n").append(headers).append("\r\n");
}

// Hands expat the whole document in one call marked as final, so a truncated document or an
// unclosed element fails too. Only well-formedness is judged, not whether the elements are the
// right ones; the tests look for those by text.
bool wellFormedXML(std::string_view document) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  const bool ok =
      XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Each test calls start() before exchange(), which dereferences stack_. Options are fixed when the
// stack is built, so changing one means another start(), while the mock's reply can be changed
// between requests.
class ClientEndpointsTest : public ::testing::Test {
 protected:
  // The upstream is the mock unless `withUpstream` is false; the local engines' services are
  // the mock too, though no test here searches.
  void start(HandlerOptions handler = {}, bool withUpstream = true,
             std::chrono::nanoseconds timeout = 5s) {
    // Replaces any sink the caller put into the handler options. The lock is shared with log(), so
    // the test can read the lines while the server is still able to write more.
    handler.logLine = [this](std::string_view line) {
      const std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    };
    testing::SearchStackOptions options;
    // Without an upstream the option keeps its default, but the outside services still point at
    // the mock, so a test can prove from mock_.requests() that nobody was asked.
    if (withUpstream) options.upstreamURL = mock_.baseURL();
    options.outside = testing::outsideServicesAt(mock_.baseURL());
    options.localEngines = "wikipedia,arxiv";
    options.httpTimeout = timeout;
    options.handler = std::move(handler);
    // emplace destroys the running stack before it builds the next, so a test may call start()
    // once per case. Lines in log_ and requests held by mock_ are not cleared by that, and
    // exchange() asks for the port each time because it can change.
    stack_.emplace(options);
  }

  // Throws when no reply arrives, which googletest reports as a failure of the test, so callers
  // can use the result directly without an ASSERT on an optional.
  TestResponse exchange(std::string_view request) {
    auto reply = testing::exchange(stack_->port(), request);
    if (!reply) throw std::runtime_error("no reply to " + std::string(request));
    return std::move(*reply);
  }

  // Returns a copy made under the lock, so callers compare and index the lines without holding it.
  Lines log() {
    const std::lock_guard lock(logMutex_);
    return log_;
  }

  MockHttpServer mock_;
  std::optional<testing::SearchStack> stack_;
  std::mutex logMutex_;
  Lines log_;
};

// The body is compared as one string, so key order, the final newline and absent keys all count.
// The upstream's arxiv drops out with its category "other" and shortcut "ax", and "general", which
// both wikipedia and webone have, appears once in the top list. The engine "images" shows the
// empty case: an empty category array and no shortcut key.
TEST_F(ClientEndpointsTest, ConfigDescribesTheLocalAndTheUpstreamEngines) {
  start(
      {.name = "lab",
       .upstreamEngines = {
           {"webone", {"general", "news"}, "w1"}, {"arxiv", {"other"}, "ax"}, {"images", {}, ""}}});
  const TestResponse reply = exchange(get("/config"));
  EXPECT_EQ(reply.result(), http::status::ok);
  EXPECT_EQ(reply[http::field::content_type], "application/json; charset=utf-8");
  // The local arxiv wins over the upstream's; categories come once each, in engine order.
  EXPECT_EQ(reply.body(),
            R"({"categories":["science","scientific publications","general","news"],)"
            R"("engines":[)"
            R"({"categories":["science","scientific publications"],"disabled":false,)"
            R"("enabled":true,"local":true,"name":"arxiv"},)"
            R"({"categories":["general"],"disabled":false,"enabled":true,"local":true,)"
            R"("name":"wikipedia"},)"
            R"({"categories":["general","news"],"disabled":false,"enabled":true,"local":false,)"
            R"("name":"webone","shortcut":"w1"},)"
            R"({"categories":[],"disabled":false,"enabled":true,"local":false,"name":"images"}],)"
            R"("instance_name":"lab","local_engines":["arxiv","wikipedia"],)"
            R"("upstream_engines":["webone","images"],"version":")" SONDREL_VERSION "\"}\n");
  // The upstream's engines come from the options given to start(), so describing them sends no
  // request.
  EXPECT_TRUE(mock_.requests().empty());
}

TEST_F(ClientEndpointsTest, AutocompleterPassesTheUpstreamsSuggestionsOn) {
  // The first element stands where the upstream echoes the query. It differs from what the client
  // asks, so the test can tell that the server puts the client's own query there.
  mock_.setReply({.body = R"(["ignored", ["rust lang", "rust <book>"]])"});
  start();
  // The same query as a GET and as a form POST. "q=rust+l" is 8 bytes, which the Content-Length
  // has to match if the text changes.
  for (const std::string& request :
       {get("/autocompleter?q=rust+l"),
        std::string("POST /autocompleter HTTP/1.1\r\nHost: test\r\n"
                    "Content-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Length: 8\r\n\r\nq=rust+l")}) {
    SCOPED_TRACE(request);
    const TestResponse reply = exchange(request);
    EXPECT_EQ(reply.result(), http::status::ok);
    EXPECT_EQ(reply[http::field::content_type], "application/x-suggestions+json");
    // The client's own query comes back, and the HTML-safe escapes apply.
    EXPECT_EQ(reply.body(), R"(["rust l",["rust lang","rust \u003cbook\u003e"]])");
  }
  // Both requests reach the upstream as a GET, the POST included, with the decoded "rust l"
  // encoded again as "rust+l".
  const auto requests = mock_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/autocompleter?q=rust+l");
  }
  EXPECT_EQ(log(), Lines{});
}

// Whatever goes wrong upstream, the client gets an empty list with 200 and the log a line that
// names the cause but not the query.
TEST_F(ClientEndpointsTest, AutocompleterAnswersNoSuggestionsWhenTheUpstreamFails) {
  // The address as the log is to show it: the path without "?q=...", since the query must stay out
  // of the log.
  const std::string url = mock_.baseURL() + "/autocompleter";
  // Each case fails at a different stage: the status, the shape of the JSON, the size (200 * 1024
  // = 204800 bytes against a limit of 65536), the time-out and the connection. The last cause
  // stops after "failed: " because the rest of that message is the transport's wording, which the
  // test leaves open.
  const std::pair<MockReply, std::string> cases[] = {
      {{.status = 503, .body = "down"}, "upstream autocompleter failed: status=503"},
      {{.body = R"({"suggestions": ["a"]})"},
       "upstream autocompleter reply is not [query, [suggestions]]"},
      {{.body = std::string(200 * 1024, '[')}, "upstream autocompleter reply is over 65536 bytes"},
      {{.hold = true}, "GET \"" + url + "\" failed: timeout was reached"},
      {{.dropConnection = true}, "GET \"" + url + "\" failed: "},
  };
  // The held reply ends only by time-out, so a short one keeps that case from taking the default 5
  // seconds.
  start({}, true, 300ms);
  for (const auto& [mockReply, cause] : cases) {
    SCOPED_TRACE(cause);
    mock_.setReply(mockReply);
    // One stack serves all cases and its log keeps growing, so each case counts from here and
    // expects exactly one line more.
    const std::size_t logged = log().size();
    const TestResponse reply = exchange(get("/autocompleter?q=secret+words"));
    EXPECT_EQ(reply.result(), http::status::ok);
    EXPECT_EQ(reply[http::field::content_type], "application/x-suggestions+json");
    EXPECT_EQ(reply.body(), R"(["secret words",[]])");
    const Lines lines = log();
    ASSERT_EQ(lines.size(), logged + 1);
    // A prefix match, because the dropped connection's cause is only the start of the line.
    EXPECT_TRUE(lines.back().starts_with("autocompleter: answering without suggestions: " + cause))
        << lines.back();
    EXPECT_FALSE(contains(lines.back(), "secret")) << lines.back();
  }
}

TEST_F(ClientEndpointsTest, AutocompleterWithoutAnUpstreamOrAQuery) {
  // With no upstream the query is still echoed with status 200; the difference shows only in the
  // log.
  start({}, /*withUpstream=*/false);
  const TestResponse none = exchange(get("/autocompleter?q=x"));
  EXPECT_EQ(none.result(), http::status::ok);
  EXPECT_EQ(none.body(), R"(["x",[]])");
  EXPECT_EQ(log(), Lines{"autocompleter: answering without suggestions: no upstream"});

  // A blank or missing query has nothing to suggest and logs nothing.
  for (const char* target : {"/autocompleter", "/autocompleter?q=+", "/autocompleter?x=1"}) {
    // "q=+" decodes to a single space, and the echo may be either that space or an empty string.
    // The test accepts both, as what matters is the empty list.
    const TestResponse reply = exchange(get(target));
    EXPECT_EQ(reply.result(), http::status::ok) << target;
    EXPECT_TRUE(reply.body() == R"(["",[]])" || reply.body() == R"([" ",[]])") << reply.body();
  }
  // Still the one line from the first request, so the three blank queries added none.
  EXPECT_EQ(log().size(), 1u);

  // Unlike a blank query, these are errors with status 400. A q of 8193 characters is refused by
  // the parameter's name, while "%zz" is no valid percent escape, so the form as a whole cannot be
  // read.
  const std::pair<std::string, std::string> refused[] = {
      {"/autocompleter?q=" + std::string(8193, 'a'), "invalid parameter: q\n"},
      {"/autocompleter?q=%zz", "invalid request: cannot parse form\n"},
  };
  for (const auto& [target, message] : refused) {
    const TestResponse reply = exchange(get(target));
    EXPECT_EQ(reply.result(), http::status::bad_request);
    EXPECT_EQ(reply.body(), message);
  }
  EXPECT_TRUE(mock_.requests().empty());
}

// The configured base URL wins over the Host header, so the document's addresses do not depend on
// who asks. The name holds "&" and "<" to show that text is escaped for XML, and the base ends in
// a slash to show that paths are joined without doubling it: ".../lab/" gives ".../lab/search".
TEST_F(ClientEndpointsTest, OpenSearchDescriptionAtTheConfiguredBaseURL) {
  for (const bool ui : {false, true}) {
    SCOPED_TRACE(ui);
    start({.name = "Lab & <co>", .baseURL = "https://search.example/lab/", .uiEnabled = ui});
    const TestResponse reply = exchange(get("/opensearch.xml", "Host: evil.example\r\n"));
    EXPECT_EQ(reply.result(), http::status::ok);
    EXPECT_EQ(reply[http::field::content_type],
              "application/opensearchdescription+xml; charset=utf-8");
    const std::string& body = reply.body();
    EXPECT_TRUE(wellFormedXML(body)) << body;
    for (std::string_view part :
         {"<OpenSearchDescription xmlns=\"http://a9.com/-/spec/opensearch/1.1/\">",
          "<ShortName>Lab &amp; &lt;co&gt;</ShortName>",
          "<Url type=\"application/rss+xml\" method=\"get\" "
          "template=\"https://search.example/lab/search?q={searchTerms}&amp;format=rss\"/>",
          "<Url type=\"application/json\" method=\"get\" "
          "template=\"https://search.example/lab/search?q={searchTerms}&amp;format=json\"/>",
          "<Url type=\"application/x-suggestions+json\" method=\"get\" "
          "template=\"https://search.example/lab/autocompleter?q={searchTerms}\"/>",
          "rel=\"self\" template=\"https://search.example/lab/opensearch.xml\""}) {
      EXPECT_TRUE(contains(body, part)) << part << "\n" << body;
    }
    // Checked in both directions: the HTML address is offered when the pages are on and must be
    // missing when they are off, while the addresses above appear either way.
    EXPECT_EQ(contains(body,
                       "<Url type=\"text/html\" method=\"get\" "
                       "template=\"https://search.example/lab/search?q={searchTerms}&amp;"
                       "format=html\"/>"),
              ui)
        << body;
    EXPECT_FALSE(contains(body, "evil")) << body;
  }
}

TEST_F(ClientEndpointsTest, OpenSearchDescriptionFromAValidHostOnly) {
  start({.name = "sondreld"});
  // With no base URL the addresses are built from the Host header, port included. A name, an IPv4
  // address and a bracketed IPv6 address are tried, each against a different address of the
  // document: search, autocompleter and the document itself.
  const std::pair<std::string_view, std::string_view> accepted[] = {
      {"Host: search.example\r\n", "http://search.example/search?q="},
      {"Host: 127.0.0.1:8080\r\n", "http://127.0.0.1:8080/autocompleter?q="},
      {"Host: [::1]:8080\r\n", "http://[::1]:8080/opensearch.xml"},
  };
  for (const auto& [host, part] : accepted) {
    const TestResponse reply = exchange(get("/opensearch.xml", host));
    EXPECT_EQ(reply.result(), http::status::ok) << host;
    EXPECT_TRUE(contains(reply.body(), part)) << reply.body();
  }
  // HTTP/1.1 requires a Host header, which the server checks itself; HTTP/1.0 does not.
  EXPECT_EQ(exchange(get("/opensearch.xml", "")).result(), http::status::bad_request);
  // HTTP/1.0 lets a request without Host past the server's own check, so this one reaches the
  // endpoint and shows the endpoint's message.
  const TestResponse noHost = exchange("GET /opensearch.xml HTTP/1.0\r\n\r\n");
  EXPECT_EQ(noHost.result(), http::status::bad_request);
  EXPECT_EQ(noHost.body(), "invalid Host header: set server.base_url to the server's address\n");
  // Each value breaks the host[:port] form in its own way: empty, markup that would close the XML
  // attribute, a path, a port with a letter, user info, an unclosed bracket, empty brackets, a
  // port of seven digits and an ampersand. They are refused, not escaped.
  for (std::string_view host :
       {"Host: \r\n", "Host: a\"><x/>\r\n", "Host: a/b\r\n", "Host: a:80x\r\n", "Host: user@a\r\n",
        "Host: [::1\r\n", "Host: []\r\n", "Host: a:1234567\r\n", "Host: a&b\r\n"}) {
    const TestResponse reply = exchange(get("/opensearch.xml", host));
    EXPECT_EQ(reply.result(), http::status::bad_request) << host;
    EXPECT_EQ(reply.body(), "invalid Host header: set server.base_url to the server's address\n");
  }
}

// The stylesheet is well-formed XSLT, and it never makes a link of what is not http or https.
TEST_F(ClientEndpointsTest, RSSStylesheet) {
  start();
  const TestResponse reply = exchange(get("/rss.xsl"));
  EXPECT_EQ(reply.result(), http::status::ok);
  EXPECT_EQ(reply[http::field::content_type], "text/xsl; charset=utf-8");
  EXPECT_EQ(reply["X-Content-Type-Options"], "nosniff");
  EXPECT_TRUE(wellFormedXML(reply.body())) << reply.body();
  EXPECT_TRUE(contains(reply.body(), "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\""));
  // The link is tested inside the stylesheet because the feed's links come from search results,
  // and a "javascript:" address would otherwise become clickable.
  EXPECT_TRUE(contains(reply.body(),
                       "test=\"starts-with(link, 'https://') or starts-with(link, 'http://')\""));
  // That attribute would let text from the feed through as markup, so it must not appear anywhere
  // in the stylesheet.
  EXPECT_FALSE(contains(reply.body(), "disable-output-escaping"));
}

// One request against a server configured with `origins`. `preflightHeaders` says whether the
// allowed methods and headers are expected; if not, the methods header must be absent.
struct CorsCase {
  const char* name;
  std::vector<std::string> origins;
  std::string request;
  http::status status;
  std::optional<std::string> allowOrigin;  // nothing: no such header
  bool preflightHeaders;
};

TEST_F(ClientEndpointsTest, CorsAllowsTheListedOriginsOnly) {
  const std::vector<std::string> listed = {"https://App.example/", "http://localhost:3000"};
  // Ends after a header line and not with the blank line, so each case adds its Origin and then
  // closes the block.
  const std::string preflight =
      "OPTIONS /search HTTP/1.1\r\nHost: test\r\nAccess-Control-Request-Method: GET\r\n"
      "Access-Control-Request-Headers: authorization, x-search-token\r\n";
  mock_.setReply({.body = R"(["q", ["q1"]])"});
  // The failed search has no q and gets 400, yet still carries the allowed origin, without which a
  // page could not read the error. An unlisted origin is not refused: it gets the normal status
  // without the header, and the browser does the blocking.
  const CorsCase cases[] = {
      {"listed origin", listed, get("/config", "Host: t\r\nOrigin: https://app.example\r\n"),
       http::status::ok, "https://app.example", false},
      {"listed origin, autocompleter", listed,
       get("/autocompleter?q=q", "Host: t\r\nOrigin: http://localhost:3000\r\n"), http::status::ok,
       "http://localhost:3000", false},
      {"listed origin, failed search", listed,
       get("/search", "Host: t\r\nOrigin: https://app.example\r\n"), http::status::bad_request,
       "https://app.example", false},
      {"other origin", listed, get("/config", "Host: t\r\nOrigin: https://evil.example\r\n"),
       http::status::ok, std::nullopt, false},
      {"no origin", listed, get("/config"), http::status::ok, std::nullopt, false},
      {"any origin",
       {"*"},
       get("/config", "Host: t\r\nOrigin: https://evil.example\r\n"),
       http::status::ok,
       "*",
       false},
      {"preflight, listed", listed, preflight + "Origin: https://app.example\r\n\r\n",
       http::status::no_content, "https://app.example", true},
      {"preflight, other", listed, preflight + "Origin: https://evil.example\r\n\r\n",
       http::status::no_content, std::nullopt, false},
      {"preflight, any",
       {"*"},
       preflight + "Origin: https://evil.example\r\n\r\n",
       http::status::no_content,
       "*",
       true},
      // Not configured: no CORS at all, and OPTIONS is a request to /search as any other.
      {"off",
       {},
       get("/config", "Host: t\r\nOrigin: https://app.example\r\n"),
       http::status::ok,
       std::nullopt,
       false},
      {"off, preflight",
       {},
       preflight + "Origin: https://app.example\r\n\r\n",
       http::status::bad_request,
       std::nullopt,
       false},
      // The documents are for browsers' own use, not for pages.
      {"opensearch", listed, get("/opensearch.xml", "Host: t\r\nOrigin: https://app.example\r\n"),
       http::status::ok, std::nullopt, false},
  };
  for (const CorsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The origins are part of the handler options, so each case needs a server of its own.
    start({.name = "sondreld", .corsOrigins = c.origins});
    const TestResponse reply = exchange(c.request);
    EXPECT_EQ(reply.result(), c.status);
    if (c.allowOrigin) {
      EXPECT_EQ(reply[http::field::access_control_allow_origin], *c.allowOrigin);
    } else {
      // Counts the field, since reading a missing one gives an empty string and could not tell
      // absent from empty.
      EXPECT_EQ(reply.count(http::field::access_control_allow_origin), 0u);
    }
    if (c.preflightHeaders) {
      EXPECT_EQ(reply[http::field::access_control_allow_methods], "GET, POST, OPTIONS");
      // A fixed list, not an echo: the preflight asks for two headers and is told all four.
      EXPECT_EQ(reply[http::field::access_control_allow_headers],
                "Authorization, X-Search-Token, X-Brave-Access-Token, Content-Type");
      EXPECT_TRUE(reply.body().empty());
    } else {
      EXPECT_EQ(reply.count(http::field::access_control_allow_methods), 0u);
    }
    // Caches must not hand one origin's answer to another.
    const bool varies = !c.origins.empty() && c.origins != std::vector<std::string>{"*"} &&
                        std::string_view(c.name) != "opensearch";
    // Vary is expected for unlisted and missing origins too. If a cache kept the reply to "no
    // origin" without it, a listed origin could be handed a copy that lacks its header. With "*"
    // the reply is the same for everyone, so it needs none. Comparing two booleans also catches a
    // Vary where none belongs.
    EXPECT_EQ(reply[http::field::vary] == "Origin", varies);
  }
}

}  // namespace
}  // namespace sondrel::httpapi
