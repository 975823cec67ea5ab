// A thousand clients trickle their headers in, one byte a second, while well-behaved clients
// ask /healthz on fresh connections: the tricklers are closed at the header time-out without
// an answer, and every probe is answered. The probes' latency is printed; it is not asserted,
// since a loaded CI machine says nothing about the server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/mock_http_server.h"
#include "support/raw_http_client.h"
#include "support/search_stack.h"

namespace sondrel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTricklers = 1000;
constexpr auto kHeaderTimeout = 3s;
constexpr std::string_view kTrickle = "GET /healthz HTTP/1.1\r\nHost: t\r\nX-Slow: aaaaaaaaaaaaaa";

// Both ends of every connection live in this process.
bool enoughDescriptors(rlim_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur < needed) {
    limit.rlim_cur = std::min(needed, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur >= needed;
}

int connectTo(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect failed");
  }
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

struct Trickler {
  int fd = -1;
  std::size_t sent = 0;
  std::string received;
  bool closed = false;
  Clock::duration lifetime{};
};

// Sends one more byte to every open trickler once a second and notes the ones the server
// closes, until all are closed or `deadline` passes.
void trickle(std::vector<Trickler>& tricklers, Clock::time_point start,
             Clock::time_point deadline) {
  std::size_t open = tricklers.size();
  for (auto tick = start; open > 0 && Clock::now() < deadline; tick += 1s) {
    for (Trickler& t : tricklers) {
      if (!t.closed && t.sent < kTrickle.size() &&
          ::send(t.fd, &kTrickle[t.sent], 1, MSG_NOSIGNAL) == 1) {
        ++t.sent;
      }
    }
    // Until the next tick, watch for the server's answers and closes.
    while (open > 0 && Clock::now() < tick + 1s) {
      std::vector<pollfd> watched;
      std::vector<Trickler*> owners;
      for (Trickler& t : tricklers) {
        if (t.closed) continue;
        watched.push_back({t.fd, POLLIN, 0});
        owners.push_back(&t);
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(tick + 1s - Clock::now());
      if (::poll(watched.data(), watched.size(),
                 static_cast<int>(std::max<long>(0, left.count()))) <= 0) {
        continue;
      }
      for (std::size_t i = 0; i < watched.size(); ++i) {
        if (watched[i].revents == 0) continue;
        char chunk[512];
        const ssize_t n = ::recv(watched[i].fd, chunk, sizeof chunk, 0);
        if (n > 0) {
          owners[i]->received.append(chunk, static_cast<std::size_t>(n));
          continue;
        }
        owners[i]->closed = true;
        owners[i]->lifetime = Clock::now() - start;
        --open;
      }
    }
  }
}

TEST(SlowlorisTest, TricklersAreClosedAtTheHeaderTimeOutWhileProbesAreAnswered) {
  if (!enoughDescriptors(3 * kTricklers))
    GTEST_SKIP() << "needs " << 3 * kTricklers << " descriptors";
  MockHttpServer mock;
  SearchStackOptions options;
  options.outside = outsideServicesAt(mock.baseURL());
  options.limits.headerTimeout = kHeaderTimeout;
  SearchStack stack(options);

  std::vector<Trickler> tricklers;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < kTricklers; ++i)
    tricklers.emplace_back().fd = connectTo(stack.port());

  std::atomic<bool> done{false};
  std::vector<double> latenciesMs;
  std::size_t failedProbes = 0;
  std::thread prober([&] {
    while (!done) {
      const auto begin = Clock::now();
      auto reply = exchange(stack.port(), "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n");
      latenciesMs.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
      if (!reply || reply->body() != "OK") ++failedProbes;
    }
  });
  trickle(tricklers, start, start + kHeaderTimeout + 10s);
  done = true;
  prober.join();

  std::size_t closed = 0;
  Clock::duration shortest = Clock::duration::max();
  for (Trickler& t : tricklers) {
    EXPECT_EQ(t.received.rfind("HTTP/1.1 2", 0), std::string::npos) << t.received;
    if (t.closed) {
      ++closed;
      shortest = std::min(shortest, t.lifetime);
    }
    ::close(t.fd);
  }
  EXPECT_EQ(closed, kTricklers);
  // Closed by the time-out, not on sight: each one was held for most of it.
  EXPECT_GE(shortest, kHeaderTimeout - 1s);
  EXPECT_EQ(failedProbes, 0u);
  ASSERT_FALSE(latenciesMs.empty());

  std::sort(latenciesMs.begin(), latenciesMs.end());
  const double p50 = latenciesMs[latenciesMs.size() / 2];
  const double p99 = latenciesMs[latenciesMs.size() * 99 / 100];
  std::printf(
      "slowloris: %zu connections held %.1f s at least, %zu /healthz probes, p50 %.3f ms, "
      "p99 %.3f ms, max %.3f ms\n",
      kTricklers, std::chrono::duration<double>(shortest).count(), latenciesMs.size(), p50, p99,
      latenciesMs.back());
  RecordProperty("healthz_p99_ms", std::to_string(p99));
}

}  // namespace
}  // namespace sondrel::testing
