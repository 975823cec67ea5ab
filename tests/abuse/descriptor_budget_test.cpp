// A crowd of searches against a server whose open-file limit is low: clients beyond the
// descriptors the server can pair with an outgoing connection wait in the backlog, so every
// accepted search gets its connection to the slow upstream and every one is answered 200.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/mock_http_server.h"
#include "support/raw_http_client.h"
#include "support/server_process.h"

namespace sondrel::testing {
namespace {

using namespace std::chrono_literals;

// Eight loops share 512 descriptors: 24 clients and 24 outgoing connections each, so the
// crowd is served in several rounds.
constexpr unsigned kServerFileLimit = 512;
constexpr int kLoops = 8;
constexpr int kSearches = 1000;

// The crowd's client ends and the mock's server ends both live in this process.
void raiseOwnFileLimit(rlim_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < needed) {
    limit.rlim_cur = std::min(needed, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

TEST(DescriptorBudgetTest, EveryOneOfACrowdIsAnsweredUnderALowFileLimit) {
  raiseOwnFileLimit(4 * kSearches);
  MockHttpServer upstream;
  MockReply reply;
  reply.body = R"({"query":"x","results":[]})";
  reply.delay = 200ms;
  upstream.setReply(reply);

  const std::string config = ::testing::TempDir() + "sondreld_descriptor_budget.toml";
  std::ofstream(config) << "[server]\nport = 0\nthreads = " << kLoops << "\n[upstream]\nurl = \""
                        << upstream.baseURL() << "\"\n";
  ServerProcess server({SONDREL_BINARY, "-config", config}, {.openFileLimit = kServerFileLimit});
  const unsigned short port = server.port();

  std::vector<int> statuses(kSearches, 0);
  {
    std::vector<std::jthread> crowd;
    for (int i = 0; i < kSearches; ++i) {
      crowd.emplace_back([&, i] {
        try {
          auto answer =
              exchange(port, "GET /search?q=x&engines=google HTTP/1.1\r\nHost: t\r\n\r\n");
          if (answer) statuses[i] = answer->result_int();
        } catch (const std::runtime_error&) {
          statuses[i] = -1;  // refused
        }
      });
    }
  }
  for (int i = 0; i < kSearches; ++i) EXPECT_EQ(statuses[i], 200) << "search " << i;
}

}  // namespace
}  // namespace sondrel::testing
