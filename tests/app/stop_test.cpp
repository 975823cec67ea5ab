// The clean stop of the built program: SIGTERM drains it, the searches in progress are
// answered, new clients are refused, and it exits 0 within the grace period; what outlasts the
// grace is cut; a second signal ends it at once; the readiness probe turns during the drain;
// and all of it holds for the program as PID 1 of its own PID namespace, as in a container.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/mock_http_server.h"
#include "support/raw_http_client.h"
#include "support/server_process.h"

namespace sondrel::app {
namespace {

using namespace std::chrono_literals;
using testing::MockHttpServer;
using testing::MockReply;
using testing::RawHttpClient;
using testing::ServerProcess;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kSearch =
    "GET /search?q=drain&engines=webone&format=json HTTP/1.1\r\nHost: x\r\n\r\n";

// A server whose /search of kSearch waits on `upstream`, with the given grace and loops.
std::string writeConfig(std::string_view name, const MockHttpServer& upstream,
                        std::string_view grace, int threads = 2) {
  const std::string path = ::testing::TempDir() + "sondreld_stop_" + std::string(name) + ".toml";
  std::ofstream(path) << "[server]\nport = 0\nthreads = " << threads << "\nshutdown_grace = \""
                      << grace << "\"\n[upstream]\nurl = \"" << upstream.baseURL()
                      << "\"\n[engines]\nlocal_ported = [\"wikipedia\"]\n";
  return path;
}

ServerProcess startServer(std::vector<std::string> argv) {
  return ServerProcess(std::move(argv), {.env = {"PORT=0"}});
}

// Waits until connecting to `port` is refused; false when it is still accepted after a while.
bool refusesConnections(unsigned short port) {
  const auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    try {
      RawHttpClient probe(port);
    } catch (const std::runtime_error&) {
      return true;
    }
  }
  return false;
}

MockReply slowUpstream(std::chrono::milliseconds delay) {
  MockReply reply;
  reply.body = R"({"query":"drain","results":[{"url":"https://a.example/","title":"A"}]})";
  reply.delay = delay;
  return reply;
}

// A server with one search in progress whose upstream never answers.
class HeldSearchTest : public ::testing::Test {
 protected:
  void start(std::string_view name, std::string_view grace, int threads = 2) {
    MockReply never;
    never.hold = true;
    upstream_.setReply(never);
    server_.emplace(std::vector<std::string>{SONDREL_BINARY, "-config",
                                             writeConfig(name, upstream_, grace, threads)},
                    testing::ServerProcessOptions{.env = {"PORT=0"}});
    port_ = server_->port();
    search_.emplace(port_);
    ASSERT_TRUE(search_->send(kSearch));
    ASSERT_TRUE(upstream_.waitForRequests(1, 5s));
  }

  MockHttpServer upstream_;
  std::optional<ServerProcess> server_;
  unsigned short port_ = 0;
  std::optional<RawHttpClient> search_;
};

TEST(StopTest, SearchesInProgressAreAnsweredAndNewClientsRefused) {
  MockHttpServer upstream;
  upstream.setReply(slowUpstream(1500ms));
  ServerProcess server =
      startServer({SONDREL_BINARY, "-config", writeConfig("answered", upstream, "10s")});
  const unsigned short port = server.port();
  std::vector<std::unique_ptr<RawHttpClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<RawHttpClient>(port));
    ASSERT_TRUE(clients.back()->send(kSearch));
  }
  ASSERT_TRUE(upstream.waitForRequests(4, 5s));

  const auto signalled = Clock::now();
  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
  ASSERT_TRUE(server.waitForLog("stopping", 5s)) << server.log();
  EXPECT_TRUE(refusesConnections(port));
  for (auto& client : clients) {
    auto reply = client->read();
    ASSERT_TRUE(reply) << server.log();
    EXPECT_EQ(reply->result_int(), 200);
    EXPECT_EQ((*reply)[boost::beast::http::field::connection], "close");
    EXPECT_NE(reply->body().find("https://a.example/"), std::string::npos);
    client->close();  // as a client does after "Connection: close"; the server lingers till then
  }
  EXPECT_EQ(server.waitForExit(10s), 0) << server.log();
  EXPECT_LT(Clock::now() - signalled, 10s);
  EXPECT_NE(server.log().find("every request answered"), std::string::npos) << server.log();
}

// The search's upstream never answers: the grace is what ends it, and the client gets no reply.
TEST_F(HeldSearchTest, ASearchLongerThanTheGraceIsCutAndTheExitIsPrompt) {
  ASSERT_NO_FATAL_FAILURE(start("cut", "300ms"));
  const auto signalled = Clock::now();
  ASSERT_EQ(::kill(server_->pid(), SIGTERM), 0);
  EXPECT_EQ(server_->waitForExit(5s), 0) << server_->log();
  EXPECT_LT(Clock::now() - signalled, 3s);
  EXPECT_FALSE(search_->read());
  EXPECT_NE(server_->log().find("grace period over"), std::string::npos) << server_->log();
}

TEST_F(HeldSearchTest, ASecondSignalEndsTheDrainAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start("second", "60s"));
  ASSERT_EQ(::kill(server_->pid(), SIGINT), 0);
  ASSERT_TRUE(server_->waitForLog("stopping", 5s)) << server_->log();
  const auto signalled = Clock::now();
  ASSERT_EQ(::kill(server_->pid(), SIGTERM), 0);
  EXPECT_EQ(server_->waitForExit(5s), 0) << server_->log();
  EXPECT_LT(Clock::now() - signalled, 3s);
  EXPECT_NE(server_->log().find("second signal"), std::string::npos) << server_->log();
}

// Clients that connected before the drain and send their request during it: /readyz turns to
// 503 while /healthz stays 200, and both replies close their connection. With one loop the
// clients are accepted in the order they connected, so once a later client is answered, the
// earlier ones are the server's, each inside its request (not idle, so not closed).
TEST_F(HeldSearchTest, TheReadinessProbeFailsDuringTheDrainAndLivenessHolds) {
  // The held search keeps the drain going.
  ASSERT_NO_FATAL_FAILURE(start("readyz", "1s", /*threads=*/1));
  const unsigned short port = port_;
  RawHttpClient readiness(port);
  RawHttpClient liveness(port);
  ASSERT_TRUE(readiness.send("GET /readyz HTTP/1.1\r\nHost: x\r\n"));
  ASSERT_TRUE(liveness.send("GET /healthz HTTP/1.1\r\nHost: x\r\n"));
  auto before = testing::exchange(port, "GET /readyz HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->result_int(), 200);
  EXPECT_EQ(before->body(), "OK");

  ASSERT_EQ(::kill(server_->pid(), SIGTERM), 0);
  ASSERT_TRUE(server_->waitForLog("stopping", 5s)) << server_->log();
  ASSERT_TRUE(readiness.send("\r\n"));
  ASSERT_TRUE(liveness.send("\r\n"));
  auto notReady = readiness.read();
  auto alive = liveness.read();
  ASSERT_TRUE(notReady && alive) << server_->log();
  EXPECT_EQ(notReady->result_int(), 503);
  EXPECT_EQ(notReady->body(), "draining");
  EXPECT_EQ((*notReady)[boost::beast::http::field::connection], "close");
  EXPECT_EQ(alive->result_int(), 200);
  EXPECT_EQ(alive->body(), "OK");
  EXPECT_EQ((*alive)[boost::beast::http::field::connection], "close");
  EXPECT_EQ(server_->waitForExit(5s), 0) << server_->log();
}

// The host's process id of the first child of `parent`, or 0.
pid_t firstChild(pid_t parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                         "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

// The "NSpid:" line of /proc/PID/status: the process's id in each namespace, outermost first.
std::string namespacePids(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("NSpid:")) return line;
  }
  return "";
}

// The first unshare command line, of those that give a new PID namespace, that this machine
// permits (as root, or through a user namespace of one's own).
std::optional<std::vector<std::string>> pidNamespaceCommand() {
  const std::vector<std::vector<std::string>> candidates = {
      {"/usr/bin/unshare", "--pid", "--fork"},
      {"/usr/bin/unshare", "--user", "--map-root-user", "--pid", "--fork"}};
  for (const auto& command : candidates) {
    std::ostringstream probe;
    for (const std::string& word : command) probe << word << ' ';
    probe << "true >/dev/null 2>&1";
    if (std::system(probe.str().c_str()) == 0) return command;
  }
  return std::nullopt;
}

// `docker stop` sends SIGTERM to the container's PID 1, for which the kernel drops every signal
// that the process neither handles nor blocks.
TEST(StopTest, AsPID1OfItsOwnNamespaceItStopsOnSIGTERM) {
  const auto unshare = pidNamespaceCommand();
  if (!unshare) {
    GTEST_SKIP() << "this machine permits no new PID namespace (tried unshare --pid --fork, and "
                    "with --user --map-root-user)";
  }
  MockHttpServer upstream;
  upstream.setReply(slowUpstream(300ms));
  std::vector<std::string> argv = *unshare;
  argv.insert(argv.end(), {SONDREL_BINARY, "-config", writeConfig("pid1", upstream, "10s")});
  ServerProcess wrapper = startServer(argv);
  const unsigned short port = wrapper.port();
  const pid_t server = firstChild(wrapper.pid());
  ASSERT_GT(server, 0);
  EXPECT_TRUE(namespacePids(server).ends_with("\t1")) << namespacePids(server);

  RawHttpClient client(port);
  ASSERT_TRUE(client.send(kSearch));
  ASSERT_TRUE(upstream.waitForRequests(1, 5s));
  ASSERT_EQ(::kill(server, SIGTERM), 0);
  auto reply = client.read();
  ASSERT_TRUE(reply) << wrapper.log();
  EXPECT_EQ(reply->result_int(), 200);
  client.close();
  // unshare ends with its child's exit status.
  EXPECT_EQ(wrapper.waitForExit(10s), 0) << wrapper.log();
  EXPECT_NE(wrapper.log().find("every request answered"), std::string::npos) << wrapper.log();
}

}  // namespace
}  // namespace sondrel::app
