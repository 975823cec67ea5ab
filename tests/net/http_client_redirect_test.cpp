#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "net/http_client.h"
#include "net/http_client_fixture.h"
#include "support/mock_http_server.h"

namespace sondrel::net {
namespace {

using testing::MockHttpServer;
using testing::MockReply;
using testing::RecordedRequest;

MockReply redirectTo(std::string location, int status = 302) {
  return {.status = status, .headers = {{"Location", std::move(location)}}, .body = "moved"};
}

// Both ways of following (curl's, and ours for same-origin requests) must behave alike, on
// both paths a plain exchange may take.
class HttpClientRedirectTest : public ::testing::TestWithParam<std::tuple<bool, PlainHTTP>> {
 protected:
  HttpRequest request(std::string url) {
    return {.url = std::move(url), .sameOriginRedirectsOnly = std::get<0>(GetParam())};
  }

  MockHttpServer server_;
  std::shared_ptr<const HttpClient> client_ =
      newHttpClient(std::chrono::seconds(10), std::get<1>(GetParam()));
};

INSTANTIATE_TEST_SUITE_P(FollowModes, HttpClientRedirectTest,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(PlainHTTP::own, PlainHTTP::curl)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, PlainHTTP>>& mode) {
                           return std::string(std::get<0>(mode.param) ? "SameOrigin" : "Any") +
                                  (std::get<1>(mode.param) == PlainHTTP::own ? "Own" : "Curl");
                         });

// /hop/N redirects to /hop/N-1; /hop/0 answers.
TEST_P(HttpClientRedirectTest, FollowsTenRedirectsAndFailsOnTheEleventh) {
  server_.setHandler([](const RecordedRequest& received) {
    const int left = std::stoi(received.path().substr(5));
    if (left == 0) return MockReply{.body = "arrived"};
    return redirectTo("/hop/" + std::to_string(left - 1), left % 2 == 0 ? 301 : 302);
  });

  auto ten = fetch(*client_, request(server_.baseURL() + "/hop/10"));
  ASSERT_TRUE(ten) << ten.error().message();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "arrived");  // no "moved" from the hops before
  EXPECT_EQ(server_.requests().size(), 11u);

  const std::string eleven = server_.baseURL() + "/hop/11";
  auto response = fetch(*client_, request(eleven));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(),
            "GET \"" + eleven + "\" failed: number of redirects hit maximum amount");
}

TEST_P(HttpClientRedirectTest, ChangesPostToGetWhereBrowsersDo) {
  struct Case {
    int status;
    std::string method;
    bool keepsBody;
  };
  for (const Case& c :
       {Case{301, "POST", false}, Case{302, "POST", false}, Case{303, "POST", false},
        Case{307, "POST", true}, Case{308, "POST", true}}) {
    SCOPED_TRACE(c.status);
    server_.setHandler([&](const RecordedRequest& received) {
      return received.path() == "/from" ? redirectTo("/to", c.status) : MockReply{};
    });
    auto post = request(server_.baseURL() + "/from");
    post.method = "POST";
    post.body = "a=1";
    ASSERT_TRUE(fetch(*client_, post));
    const RecordedRequest last = server_.requests().back();
    EXPECT_EQ(last.path(), "/to");
    EXPECT_EQ(last.method, c.keepsBody ? "POST" : "GET");
    EXPECT_EQ(last.body, c.keepsBody ? "a=1" : "");
  }
}

// The caps are for the final reply: a redirect's body, however large, is not what is cut.
TEST_P(HttpClientRedirectTest, CapsOnlyTheFinalReplysBody) {
  const std::string large(64 * 1024, 'm');
  server_.setHandler([&](const RecordedRequest& received) {
    if (received.path() == "/from") {
      return MockReply{.status = 302, .headers = {{"Location", "/to"}}, .body = large};
    }
    if (received.path() == "/to") return MockReply{.body = "arrived"};
    return MockReply{.status = 300, .body = large};  // a final 3xx: nowhere to go
  });
  auto followed = request(server_.baseURL() + "/from");
  followed.maxBodyBytes = 1024;
  followed.maxErrorBodyBytes = 16384;
  auto response = fetch(*client_, followed);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "arrived");
  EXPECT_FALSE(response->truncated);
  EXPECT_EQ(server_.requests().back().path(), "/to");

  auto stay = request(server_.baseURL() + "/stay");
  stay.maxErrorBodyBytes = 16384;
  response = fetch(*client_, stay);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 300);
  EXPECT_EQ(response->body, large.substr(0, 16384));
  EXPECT_TRUE(response->truncated);
}

TEST_P(HttpClientRedirectTest, RefusesRedirectsToOtherSchemes) {
  for (const std::string target : {"ftp://127.0.0.1:1/x", "file:///etc/hostname"}) {
    server_.setReply(redirectTo(target));
    auto response = fetch(*client_, request(server_.baseURL() + "/"));
    ASSERT_FALSE(response) << target;
    EXPECT_TRUE(
        response.error().message().starts_with("GET \"" + server_.baseURL() + "/\" failed: "))
        << response.error().message();
  }
}

class HttpClientSameOriginTest : public ::testing::TestWithParam<PlainHTTP> {};
SONDREL_ON_BOTH_PLAIN_PATHS(HttpClientSameOriginTest);

// A request carrying a secret may only be redirected within its scheme, host and port.
TEST_P(HttpClientSameOriginTest, FollowsOnlyRedirectsThatKeepTheOrigin) {
  MockHttpServer first;
  MockHttpServer second;
  auto client = newHttpClient(std::chrono::seconds(10), GetParam());
  second.setReply({.body = "elsewhere"});
  first.setHandler([&](const RecordedRequest& received) {
    if (received.path() == "/same") return redirectTo(first.baseURL() + "/final");
    if (received.path() == "/other") return redirectTo(second.baseURL() + "/final");
    if (received.path() == "/host") {
      return redirectTo("http://localhost:" + std::to_string(first.port()) + "/final");
    }
    return MockReply{.body = "here"};
  });
  const Headers secret = {{"X-Token", "s3cret"}};

  auto same =
      fetch(*client,
            {.url = first.baseURL() + "/same", .headers = secret, .sameOriginRedirectsOnly = true});
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(same->body, "here");
  EXPECT_EQ(first.requests().back().header("X-Token"), "s3cret");

  for (const std::string path : {"/other", "/host"}) {
    const std::string url = first.baseURL() + path;
    auto response =
        fetch(*client, {.url = url, .headers = secret, .sameOriginRedirectsOnly = true});
    ASSERT_FALSE(response) << path;
    EXPECT_TRUE(response.error().message().starts_with("GET \"" + url + "\" failed: redirect to "))
        << response.error().message();
    EXPECT_TRUE(response.error().message().ends_with(" leaves the origin"));
  }
  EXPECT_TRUE(second.requests().empty());

  // Without the restriction the redirect is followed, secret header and all.
  auto any = fetch(*client, {.url = first.baseURL() + "/other", .headers = secret});
  ASSERT_TRUE(any) << any.error().message();
  EXPECT_EQ(any->body, "elsewhere");
}

// A user and password in the URL go out with the request, as curl sends them, and into no
// message: neither the request's own nor the redirect's.
TEST_P(HttpClientSameOriginTest, MessagesShowNoUserInformation) {
  MockHttpServer first;
  MockHttpServer second;
  auto client = newHttpClient(std::chrono::seconds(10), GetParam());
  const std::string away = "http://u2:P2ss@" + second.baseURL().substr(7) + "/final";
  first.setReply(redirectTo(away));
  const std::string url = "http://admin:S3cretPass@" + first.baseURL().substr(7) + "/other";
  auto response = fetch(*client, {.url = url, .sameOriginRedirectsOnly = true});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "GET \"" + first.baseURL() +
                                            "/other\" failed: redirect to \"" + second.baseURL() +
                                            "/final\" leaves the origin");
  // "admin:S3cretPass" in base64.
  EXPECT_EQ(first.requests().back().header("Authorization"), "Basic YWRtaW46UzNjcmV0UGFzcw==");
  EXPECT_TRUE(second.requests().empty());
}

}  // namespace
}  // namespace sondrel::net
