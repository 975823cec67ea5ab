/*
 * Drives an HttpClient against an in-process MockHttpServer and checks both ends of the exchange:
 * what the server recorded, and the response or error the caller got. The fixture hands its
 * PlainHTTP parameter to newHttpClient, so the same expectations hold for each value the suite is
 * run with. A test sets the server's reply before it fetches, and fetches one request at a time,
 * which is why the last recorded request is the one just answered. Failures are compared as whole
 * message texts, so a change in wording shows here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/http_client_fixture.h"
#include "support/mock_http_server.h"

namespace sondrel::net {
namespace {

using testing::BodyEnd;
using testing::MockHttpServer;
using testing::MockReply;
using testing::RecordedRequest;

// Sorting makes the comparison independent of the order in which the client writes its headers.
// Duplicates stay in the list, so a header sent twice fails, and the expected lists must be in
// sorted order and in the exact letter case.
std::vector<std::string> headerNames(const RecordedRequest& request) {
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) names.push_back(name);
  std::ranges::sort(names);
  return names;
}

class HttpClientRequestTest : public ::testing::TestWithParam<PlainHTTP> {
 protected:
  MockHttpServer server_;
  // One client serves the whole test, so a connection left open by one fetch is there for the
  // next. The reuse and break-off tests depend on that.
  std::shared_ptr<const HttpClient> client_ = newHttpClient(std::chrono::seconds(10), GetParam());
};
SONDREL_ON_BOTH_PLAIN_PATHS(HttpClientRequestTest);

// Only what the request names goes out, plus Host, Content-Length and Accept-Encoding:
// no Accept, no User-Agent, no Expect (even past curl's 1 KiB threshold), no form type.
TEST_P(HttpClientRequestTest, SendsOnlyTheNamedHeaders) {
  struct Case {
    std::string method;
    std::string body;
    Headers headers;
    std::vector<std::string> expectedNames;
  };
  const std::string bigBody(4096, 'x');
  // The empty bodies differ by method: a POST without a body still announces its length, while GET
  // and DELETE without one send no Content-Length at all.
  const std::vector<Case> cases = {
      {"GET", "", {{"X-Token", "t"}}, {"Accept-Encoding", "Host", "X-Token"}},
      {"POST",
       bigBody,
       {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
       {"Accept-Encoding", "Content-Length", "Content-Type", "Host"}},
      {"POST", "", {}, {"Accept-Encoding", "Content-Length", "Host"}},
      {"PUT", "a=1", {}, {"Accept-Encoding", "Content-Length", "Host"}},
      {"DELETE", "", {{"Accept", "application/json"}}, {"Accept", "Accept-Encoding", "Host"}},
  };
  server_.setReply({.body = "ok"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " with " + std::to_string(c.body.size()) + " body bytes");
    auto response = fetch(*client_, {.method = c.method,
                                     .url = server_.baseURL() + "/p?q=1",
                                     .headers = c.headers,
                                     .body = c.body});
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "ok");
    EXPECT_FALSE(response->truncated);

    // The fetch has returned by now, so the last recorded request belongs to this case.
    const RecordedRequest received = server_.requests().back();
    EXPECT_EQ(received.method, c.method);
    EXPECT_EQ(received.target, "/p?q=1");
    EXPECT_EQ(received.body, c.body);
    EXPECT_EQ(headerNames(received), c.expectedNames);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(received.header(name), value);
    // With value_or a missing header becomes a failed search instead of an access to an empty
    // optional. Only the substring is checked, so other encodings may be offered beside gzip.
    EXPECT_NE(received.header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
  }
}

TEST_P(HttpClientRequestTest, SendsAHeaderWithAnEmptyValue) {
  // A header that was dropped would come back as nullopt, which does not equal "", so this tells
  // an empty value from an absent header. libcurl takes "Name:" with nothing after it as a wish to
  // leave the header out.
  ASSERT_TRUE(fetch(*client_, {.url = server_.baseURL() + "/", .headers = {{"X-Empty", ""}}}));
  EXPECT_EQ(server_.requests().back().header("X-Empty"), "");
}

TEST_P(HttpClientRequestTest, DecodesGzipBodies) {
  static constexpr char kGzipped[] =
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\xce\xcf\x2d\x28\x4a\x2d\x2e\x4e\x4d\x51\x48"
      "\xca\x4f\xa9\x54\x48\xa6\x33\x1f\x00\x59\xb7\x37\xf0\x80\x00\x00\x00";
  // The length is given explicitly because the data holds zero bytes, at which a plain C string
  // would end. The 1 taken off is the terminator the compiler adds to the literal.
  server_.setReply({.headers = {{"Content-Encoding", "gzip"}},
                    .body = std::string(kGzipped, sizeof kGzipped - 1)});
  auto response = fetch(*client_, {.url = server_.baseURL() + "/"});
  ASSERT_TRUE(response) << response.error().message();
  // Sixteen characters eight times over, 128 bytes with the trailing space.
  std::string expected;
  for (int i = 0; i < 8; ++i) expected += "compressed body ";
  EXPECT_EQ(response->body, expected);
}

// The cap follows the status; hitting it is not an error, and the client stays usable.
TEST_P(HttpClientRequestTest, CutsBodiesAtTheCapForTheirStatus) {
  struct Case {
    int status;
    std::size_t bodySize;
    std::size_t maxBody;
    std::size_t maxErrorBody;
    std::size_t expectedSize;
    bool truncated;
  };
  // A 200 obeys maxBody and a 404 or 500 obeys maxErrorBody; the other cap must have no effect, so
  // the 500 with maxBody 5 still returns all 100 bytes. A body of exactly the cap, 10 of 10, is
  // not truncated, while a cap of 0 cuts a one-byte body to nothing and says so.
  const std::vector<Case> cases = {
      {200, 100, 10, kUnlimited, 10, true},  {204, 0, 0, 0, 0, false},
      {200, 10, 10, 0, 10, false},           {200, 100, kUnlimited, 5, 100, false},
      {500, 100, 5, kUnlimited, 100, false}, {500, 100, kUnlimited, 5, 5, true},
      {404, 1, kUnlimited, 0, 0, true},      {200, 3 << 20, 1 << 20, kUnlimited, 1 << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("status " + std::to_string(c.status) + ", " + std::to_string(c.bodySize) +
                 " bytes");
    server_.setReply({.status = c.status, .body = std::string(c.bodySize, 'b')});
    auto response = fetch(*client_, {.url = server_.baseURL() + "/",
                                     .maxBodyBytes = c.maxBody,
                                     .maxErrorBodyBytes = c.maxErrorBody});
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, std::string(c.expectedSize, 'b'));
    EXPECT_EQ(response->truncated, c.truncated);
  }
}

// A body that breaks off after the status is no failure of the exchange: the status and the
// bytes that arrived come back, with the failure beside them for callers that need the whole.
TEST_P(HttpClientRequestTest, ReturnsWhatArrivedOfABodyThatBreaksOff) {
  struct Case {
    int status;
    BodyEnd end;
    std::string body;
    std::size_t maxBody;
    std::string reason;  // of the break; empty for none
  };
  const std::vector<Case> cases = {
      {200, BodyEnd::close, R"({"a":1})", kUnlimited, "transferred a partial file"},
      {503, BodyEnd::close, "busy", kUnlimited, "transferred a partial file"},
      {404, BodyEnd::reset, "gone", kUnlimited, "failure when receiving data from the peer"},
      {200, BodyEnd::close, "", kUnlimited, "transferred a partial file"},
      // The cap ends the transfer before the break is seen.
      {200, BodyEnd::close, std::string(100, 'b'), 10, ""},
  };
  const std::string url = server_.baseURL() + "/p";
  for (const auto& c : cases) {
    SCOPED_TRACE("status " + std::to_string(c.status) + ", body " + c.body);
    server_.setReply({.status = c.status, .body = c.body, .bodyEnd = c.end});
    auto response = fetch(*client_, {.url = url, .maxBodyBytes = c.maxBody});
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, c.status);
    // substr clamps its count to what is there, so kUnlimited gives the whole body and the capped
    // case gives 10 of its 100 bytes.
    EXPECT_EQ(response->body, c.body.substr(0, c.maxBody));
    // The capped case is the only one without a reason, so here a response is either truncated or
    // broken off, not both.
    EXPECT_EQ(response->truncated, c.reason.empty());
    EXPECT_EQ(response->brokenOff.has_value(), !c.reason.empty());
    if (response->brokenOff) {
      EXPECT_EQ(response->brokenOff->message(), "GET \"" + url + "\" failed: " + c.reason);
    }
  }
  // The broken connection is not reused.
  server_.setReply({.body = "ok"});
  auto after = fetch(*client_, {.url = url});
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->body, "ok");
  EXPECT_FALSE(after->brokenOff);
}

TEST_P(HttpClientRequestTest, ReportsTransportFailuresWithMethodURLAndReason) {
  std::string closedURL;
  {
    // The server goes away at the end of this block and its port with it, so a later connection to
    // the address is refused.
    MockHttpServer gone;
    closedURL = gone.baseURL() + "/x";
  }
  // The same URL with a user and password, which no message shows.
  const std::string withUser = "http://admin:S3cretPass@" + closedURL.substr(7);
  // Only the POST case below reaches this server; the others fail before or while connecting
  // elsewhere.
  server_.setReply({.dropConnection = true});
  struct Case {
    std::string method;
    std::string url;
    std::string expected;
  };
  // The expected text is the URL without its user and password. An "@" after the host, in the path
  // or query, is ordinary data and must survive, as in "@b?c@d".
  const std::vector<Case> cases = {
      {"GET", closedURL, "GET \"" + closedURL + "\" failed: couldn't connect to server"},
      {"GET", withUser, "GET \"" + closedURL + "\" failed: couldn't connect to server"},
      // curl takes one to three slashes after the scheme, so this too has a password.
      {"GET", "http:///admin:S3cretPass@" + closedURL.substr(7),
       "GET \"" + closedURL + "\" failed: couldn't connect to server"},
      {"GET", closedURL + "@b?c@d",
       "GET \"" + closedURL + "@b?c@d\" failed: couldn't connect to server"},
      // Not a URL: whatever comes before its last "@" may be a password.
      {"GET", "http://admin:pa/ss#@127.0.0.1/x",
       "GET \"http://127.0.0.1/x\" failed: URL using bad/illegal format or missing URL"},
      // Quoted as every message quotes text: a line break cannot start a line of its own.
      {"GET", "http://127.0.0.1/a\nb",
       "GET \"http://127.0.0.1/a\\nb\" failed: URL using bad/illegal format or missing URL"},
      {"POST", server_.baseURL() + "/",
       "POST \"" + server_.baseURL() + "/\" failed: server returned nothing (no headers, no data)"},
      {"GET", "ftp://127.0.0.1/", "GET \"ftp://127.0.0.1/\" failed: unsupported protocol"},
      {"GET", "file:///etc/hostname", "GET \"file:///etc/hostname\" failed: unsupported protocol"},
  };
  for (const auto& c : cases) {
    auto response = fetch(*client_, {.method = c.method, .url = c.url});
    ASSERT_FALSE(response) << c.url;
    EXPECT_EQ(response.error().message(), c.expected);
  }
}

TEST_P(HttpClientRequestTest, ReusesTheConnectionForSequentialRequests) {
  // All five fetches run in one coroutine, each awaited before the next starts, so the connection
  // is idle again when the next request wants it.
  testing::runCoroutine([&]() -> boost::asio::awaitable<int> {
    for (int i = 0; i < 5; ++i) {
      HttpRequest request{.url = server_.baseURL() + "/" + std::to_string(i)};
      auto response = co_await client_->fetch(std::move(request));
      // An ASSERT macro contains a plain return, which a coroutine may not have, so this has to be
      // an EXPECT.
      EXPECT_TRUE(response);
    }
    co_return 0;
  }());
  EXPECT_EQ(server_.requests().size(), 5u);
  EXPECT_EQ(server_.connectionCount(), 1u);
}

}  // namespace
}  // namespace sondrel::net
