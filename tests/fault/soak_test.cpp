// A long mixed load against outside services on loopback: every format, parse errors,
// unknown paths, failing and broken outside services. After it, resident memory is where it
// was after the warm-up and every descriptor that the load opened is closed again.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/beast/http/status.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fault/scripted_server.h"
#include "support/raw_http_client.h"
#include "support/search_stack.h"

namespace sondrel::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kWarmUp = 20'000;
constexpr std::size_t kRequests = 200'000;
constexpr std::size_t kClients = 4;

constexpr std::string_view kUpstreamReply =
    R"({"query":"soak","number_of_results":2,"results":[{"title":"A","url":"https://a.example/1",)"
    R"("content":"first","engine":"wren","score":1.5,"pubdate":"2024-01-02 03:04:05 +0000"},)"
    R"({"title":"B","url":"https://b.example/2","content":"second","engine":"wren","score":1}],)"
    R"("answers":[{"answer":"42","score":2}],"suggestions":["soak more"],"corrections":["sock"]})";

constexpr std::string_view kSummary =
    R"({"type":"standard","title":"Soak","extract":"Wet through.",)"
    R"("content_urls":{"desktop":{"page":"https://en.wikipedia.org/wiki/Soak"}}})";

// One outside service plays the upstream and Wikipedia; a page title says how to fail.
std::string outsideReply(std::string_view head) {
  const std::string_view target = scripts::target(head);
  if (target.find("fail") != std::string_view::npos) return scripts::response(503, "", "down");
  if (target.find("broken") != std::string_view::npos) {
    return scripts::response(200, "Content-Type: application/json\r\n", "{\"title\":");
  }
  const bool upstream = head.starts_with("POST");
  return scripts::response(200, "Content-Type: application/json\r\n",
                           upstream ? kUpstreamReply : kSummary);
}

struct Step {
  std::string request;
  int status;
};

std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: soak\r\n\r\n";
}

const std::vector<Step>& mix() {
  static const std::vector<Step> kSteps = {
      {get("/search?q=soak&engines=wren"), 200},
      {get("/search?q=soak&engines=wren&format=csv"), 200},
      {get("/search?q=soak&engines=wren&format=rss"), 200},
      {get("/search?q=soak&engines=wren&format=html"), 501},
      {get("/search?q=soak&engines=wikipedia&language=en"), 200},
      {get("/search?q=soak&engines=wikipedia,wren&format=csv"), 200},
      {get("/search?q=fail&engines=wikipedia"), 500},
      {get("/search?q=broken&engines=wikipedia&format=rss"), 500},
      {get("/search?q=soak&engines=braveapi"), 200},
      {get("/search?q=soak&pageno=0"), 400},
      {get("/search?format=csv"), 400},
      {get("/search?q=a;b"), 400},
      {get("/nowhere"), 404},
      {get("/healthz"), 200},
      {"POST /search HTTP/1.1\r\nHost: soak\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 33\r\n\r\nq=soak&format=json&engines=wren,x",
       200},
  };
  return kSteps;
}

// `count` requests over kClients kept-alive connections, each closed cleanly at the end;
// returns the replies whose status was not the expected one.
std::size_t load(unsigned short port, std::size_t count) {
  std::atomic<std::size_t> wrong{0};
  std::vector<std::thread> clients;
  for (std::size_t c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::optional<RawHttpClient> client;
      for (std::size_t i = c; i < count; i += kClients) {
        const Step& step = mix()[i % mix().size()];
        if (!client) client.emplace(port);
        std::optional<TestResponse> reply;
        if (client->send(step.request)) reply = client->read();
        if (!reply || static_cast<int>(reply->result_int()) != step.status) ++wrong;
        if (!reply || !reply->keep_alive()) client.reset();
      }
      if (client &&
          client->send("GET /healthz HTTP/1.1\r\nHost: soak\r\nConnection: close\r\n\r\n")) {
        client->read();
        client->waitForClose();
      }
    });
  }
  for (std::thread& client : clients) client.join();
  return wrong;
}

std::size_t residentBytes() {
  std::size_t size = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// One descriptor of this process, with the ports of its TCP connection when it is one.
struct Descriptor {
  bool tcp = false;
  bool listening = false;
  unsigned short local = 0;
  unsigned short remote = 0;

  bool onPort(unsigned short port) const { return tcp && (local == port || remote == port); }
};

unsigned short portOf(const std::string& address) {
  return static_cast<unsigned short>(
      std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
}

// TCP sockets of the network namespace by inode; sockets without a descriptor have inode 0.
std::map<std::string, Descriptor> tcpSockets() {
  std::map<std::string, Descriptor> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      sockets[inode] = {true, state == "0A", portOf(local), portOf(remote)};
    }
  }
  return sockets;
}

std::vector<Descriptor> descriptors() {
  const auto sockets = tcpSockets();
  std::vector<Descriptor> open;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return open;
  while (const dirent* entry = ::readdir(dir)) {
    char target[128] = {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    if (::readlink(path.c_str(), target, sizeof target - 1) <= 0) continue;
    const std::string_view link(target);
    auto socket = link.starts_with("socket:[")
                      ? sockets.find(std::string(link.substr(8, link.size() - 9)))
                      : sockets.end();
    open.push_back(socket == sockets.end() ? Descriptor{} : socket->second);
  }
  ::closedir(dir);
  return open;
}

// Descriptors once the server has closed every client connection (it does so just after the
// client has seen the close), leaving out the kept-alive pool to the outside service, whose
// size follows the load's peaks. The socket table and the descriptor list are read one after
// the other, so a socket opening or closing in between is miscounted: the count is taken when
// two readings in a row agree.
std::size_t settledDescriptors(unsigned short serverPort, unsigned short outsidePort) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::optional<std::size_t> previous;
  for (;;) {
    const auto open = descriptors();
    const bool serverDone = std::none_of(open.begin(), open.end(), [&](const Descriptor& d) {
      return !d.listening && d.tcp && d.local == serverPort;
    });
    const auto count = static_cast<std::size_t>(std::count_if(
        open.begin(), open.end(), [&](const Descriptor& d) { return !d.onPort(outsidePort); }));
    if ((serverDone && previous == count) || std::chrono::steady_clock::now() > deadline) {
      return count;
    }
    previous = serverDone ? std::optional(count) : std::nullopt;
    std::this_thread::yield();
  }
}

TEST(SoakTest, MemoryAndDescriptorsStayFlatOverAMixedLoad) {
  ScriptedServer outside(scripts::answer(outsideReply));
  SearchStackOptions options;
  options.upstreamURL = outside.baseURL();
  options.outside = outsideServicesAt(outside.baseURL());
  SearchStack stack(options);

  EXPECT_EQ(load(stack.port(), kWarmUp), 0u);
  const unsigned short outsidePort = static_cast<unsigned short>(
      std::stoi(outside.baseURL().substr(outside.baseURL().rfind(':') + 1)));
  const std::size_t fdsBefore = settledDescriptors(stack.port(), outsidePort);
  const std::size_t rssBefore = residentBytes();
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(load(stack.port(), kRequests), 0u);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const std::size_t fdsAfter = settledDescriptors(stack.port(), outsidePort);
  const std::size_t rssAfter = residentBytes();

  std::printf(
      "soak: %zu requests in %.1f s (%zu outside requests), resident %.1f MiB after warm-up, "
      "%.1f MiB after; %zu descriptors before, %zu after\n",
      kRequests, seconds, outside.requestCount(), static_cast<double>(rssBefore) / 1048576.0,
      static_cast<double>(rssAfter) / 1048576.0, fdsBefore, fdsAfter);
  EXPECT_EQ(fdsAfter, fdsBefore);
#if defined(__SANITIZE_ADDRESS__)
  // ASan's quarantine holds freed memory on purpose; its leak check covers this build.
#else
  EXPECT_LE(rssAfter, rssBefore + rssBefore / 10);
#endif
}

}  // namespace
}  // namespace sondrel::testing
