// The built program with a Brave API key and an access gate token: on no path (success,
// failures of the service, redirects on and off its origin, time-outs, refused tokens, bad
// requests, the upstream) does a reply, a log line or a request to anyone but the Brave
// service carry either secret. Nor does a reply or a log line carry the user name and password
// of a configured URL, whichever way the exchange with that service fails.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/mock_http_server.h"
#include "support/raw_http_client.h"
#include "support/server_process.h"

namespace sondrel::testing {
namespace {

constexpr std::string_view kKey = "sk-SECRET-KEY-4f1e";
constexpr std::string_view kToken = "gate-SECRET-TOKEN-9a2b";

bool carriesSecret(std::string_view text) {
  return text.find(kKey) != std::string_view::npos || text.find(kToken) != std::string_view::npos;
}

// A port nothing listens on once the probe is closed: connections to it are refused.
unsigned short closedPort() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::tcp::v4(), 0});
  return probe.local_endpoint().port();
}

std::string wholeReply(const TestResponse& reply) {
  std::string text;
  for (const auto& field : reply) {
    text.append(field.name_string()).append(": ").append(field.value()).append("\n");
  }
  return text + reply.body();
}

MockReply braveReply(const RecordedRequest& request, const std::string& elsewhere) {
  const std::string query = request.query();
  MockReply reply;
  if (query.find("q=fail") != std::string::npos) {
    reply.status = 500;
    reply.body = "internal error";
  } else if (query.find("q=unauthorized") != std::string::npos) {
    reply.status = 401;
    reply.body = R"({"type":"ErrorResponse","error":{"code":"SUBSCRIPTION_TOKEN_INVALID"}})";
  } else if (query.find("q=away") != std::string::npos) {
    reply.status = 302;
    reply.headers = {{"Location", elsewhere + "/collect"}};
  } else if (query.find("q=same") != std::string::npos) {
    reply.status = 307;
    reply.headers = {{"Location", "/res/v1/web/search?q=ok"}};
  } else if (query.find("q=slow") != std::string::npos) {
    reply.hold = true;
  } else {
    reply.body =
        R"({"web":{"results":[{"title":"T","url":"https://t.example/","description":"d"}]}})";
  }
  return reply;
}

TEST(SecretsTest, NeitherTheKeyNorTheGateTokenLeavesOnAnyPath) {
  MockHttpServer brave, elsewhere, upstream;
  brave.setHandler(
      [url = elsewhere.baseURL()](const RecordedRequest& r) { return braveReply(r, url); });
  MockReply upstreamReply;
  upstreamReply.status = 502;
  upstreamReply.body = "upstream down";
  upstream.setReply(upstreamReply);

  const std::string configPath = ::testing::TempDir() + "secrets_test.toml";
  std::ofstream(configPath) << "[server]\nport = 0"
                            << "\nthreads = 2\nhttp_timeout = \"1s\"\n"
                            << "[upstream]\nurl = \"" << upstream.baseURL() << "\"\n"
                            << "[engines]\nlocal_ported = [\"braveapi\"]\n"
                            << "[engines.brave]\naccess_token = \"" << kToken << "\"\nbase_url = \""
                            << brave.baseURL() << "\"\n";
  ServerProcess program({SONDREL_BINARY, "-config", configPath},
                        {.env = {"BRAVE_API_KEY=" + std::string(kKey)}});
  const unsigned short port = program.port();

  const std::string token(kToken);
  auto search = [&](const std::string& query, const std::string& headers) {
    return "GET /search?" + query + " HTTP/1.1\r\nHost: t\r\n" + headers + "\r\n";
  };
  const std::string gate = "X-Search-Token: " + token + "\r\n";
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {search("q=ok&engines=braveapi", gate), 200},
      {search("q=ok&engines=braveapi", "Authorization: Bearer " + token + "\r\n"), 200},
      {search("q=ok&engines=braveapi&token=" + token, ""), 200},
      {search("q=ok&engines=braveapi&format=csv", "X-Search-Token: wrong\r\n"), 200},
      {search("q=ok&engines=braveapi&format=rss", ""), 200},
      {search("q=fail&engines=braveapi", gate), 500},
      {search("q=unauthorized&engines=braveapi", gate), 500},
      {search("q=away&engines=braveapi", gate), 500},
      {search("q=same&engines=braveapi", gate), 200},
      {search("q=slow&engines=braveapi", gate), 500},
      {search("q=ok&engines=braveapi,wren", gate), 500},
      {search("q=ok&pageno=0&token=" + token, gate), 400},
      {search("token=" + token, gate), 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto reply = sondrel::testing::exchange(port, c.request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), static_cast<unsigned>(c.status)) << reply->body();
    EXPECT_FALSE(carriesSecret(wholeReply(*reply))) << wholeReply(*reply);
  }

  // Stopped first, so that every line of every exchange has been written.
  ::kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.waitForExit(std::chrono::seconds(10)), 0);
  const std::string log = program.log();
  EXPECT_FALSE(carriesSecret(log)) << log;
  // The key went to the Brave service, and only there.
  ASSERT_FALSE(brave.requests().empty());
  EXPECT_EQ(brave.requests().front().header("X-Subscription-Token"), std::string(kKey));
  for (const MockHttpServer* other : {&elsewhere, &upstream}) {
    for (const RecordedRequest& r : other->requests()) {
      std::string seen = r.method + " " + r.target + "\n" + r.body;
      for (const auto& [name, value] : r.headers) seen += "\n" + name + ": " + value;
      EXPECT_FALSE(carriesSecret(seen)) << seen;
    }
  }
  EXPECT_FALSE(upstream.requests().empty());
  for (const RecordedRequest& r : brave.requests()) {
    EXPECT_EQ(r.query().find(kToken), std::string::npos) << r.target;
  }
}

// Users and passwords of the configured URLs, each with the name of its configuration key.
constexpr std::string_view kUpstreamUser = "admin:S3cretPass";
constexpr std::string_view kWikipediaUser = "wuser:W1kiPass";
constexpr std::string_view kBraveUser = "buser:Br4vePass";

bool carriesUserInformation(std::string_view text) {
  for (std::string_view user : {kUpstreamUser, kWikipediaUser, kBraveUser}) {
    if (text.find(user) != std::string_view::npos) return true;
    if (text.find(user.substr(user.find(':') + 1)) != std::string_view::npos) return true;
  }
  return false;
}

// "http://USER@127.0.0.1:PORT" of a service at `baseURL`.
std::string withUser(std::string_view user, const std::string& baseURL) {
  return "http://" + std::string(user) + "@" + baseURL.substr(std::string_view("http://").size());
}

// The reply that the upstream and the Brave service give a query: a failed status, a redirect
// to another origin (which the upstream's client follows, to a closed port), or a body cut short.
MockReply failingReply(std::string_view query, const std::string& closedURL) {
  if (query.find("q=away") != std::string_view::npos) {
    return {.status = 302, .headers = {{"Location", withUser("x:y", closedURL) + "/away"}}};
  }
  if (query.find("q=cut") != std::string_view::npos) {
    return {.body = R"({"web":{"resul)", .bodyEnd = BodyEnd::close};
  }
  return {.status = 500, .body = "internal error"};
}

TEST(SecretsTest, NoUserOrPasswordOfAConfiguredURLReachesAReplyOrTheLog) {
  const std::string closedURL = "http://127.0.0.1:" + std::to_string(closedPort());
  MockHttpServer brave, upstream;
  brave.setHandler([&](const RecordedRequest& r) { return failingReply(r.query(), closedURL); });
  upstream.setHandler([&](const RecordedRequest& r) { return failingReply(r.body, closedURL); });

  const std::string configPath = ::testing::TempDir() + "secrets_url_test.toml";
  std::ofstream(configPath) << "[server]\nport = 0"
                            << "\nthreads = 2\nhttp_timeout = \"2s\"\n"
                            << "[upstream]\nurl = \"" << withUser(kUpstreamUser, upstream.baseURL())
                            << "\"\n[engines]\nlocal_ported = [\"wikipedia\", \"braveapi\"]\n"
                            << "[engines.wikipedia]\nbase_url = \""
                            << withUser(kWikipediaUser, closedURL)
                            << "\"\n[engines.brave]\nbase_url = \""
                            << withUser(kBraveUser, brave.baseURL()) << "\"\n";
  ServerProcess program({SONDREL_BINARY, "-config", configPath},
                        {.env = {"BRAVE_API_KEY=brave-key"}});
  const unsigned short port = program.port();

  struct Case {
    std::string query;
    std::string messagePart;  // the failure, URL and all, is in the reply
  };
  const Case cases[] = {
      {"q=refused&engines=wikipedia", "\"" + closedURL + "/api/rest_v1/page/summary/refused\""},
      {"q=fail&engines=braveapi", "brave upstream error: status=500"},
      {"q=away&engines=braveapi", "\" leaves the origin"},
      {"q=cut&engines=braveapi", "failed: transferred a partial file"},
      {"q=fail&engines=webone", "upstream search failed: status=500"},
      {"q=away&engines=webone", "\"" + upstream.baseURL() + "/search\" failed: couldn't connect"},
      {"q=cut&engines=webone", "failed: transferred a partial file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto reply =
        sondrel::testing::exchange(port, "GET /search?" + c.query + " HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 500u) << reply->body();
    EXPECT_NE(reply->body().find(c.messagePart), std::string::npos) << reply->body();
    EXPECT_FALSE(carriesUserInformation(wholeReply(*reply))) << wholeReply(*reply);
  }

  // Stopped first, so that every line of every exchange has been written.
  ::kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.waitForExit(std::chrono::seconds(10)), 0);
  const std::string log = program.log();
  EXPECT_FALSE(carriesUserInformation(log)) << log;
  // The requests themselves carry them, as basic authentication.
  ASSERT_FALSE(upstream.requests().empty());
  EXPECT_EQ(upstream.requests().front().header("Authorization"), "Basic YWRtaW46UzNjcmV0UGFzcw==");
  ASSERT_FALSE(brave.requests().empty());
  EXPECT_EQ(brave.requests().front().header("Authorization"), "Basic YnVzZXI6QnI0dmVQYXNz");
}

}  // namespace
}  // namespace sondrel::testing
