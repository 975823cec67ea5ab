// A load client for counts that wrk cannot give: it first opens every connection, then sends
// the same GET on all of them at once, each connection its requests one after the other
// (keep-alive), and reports when the first request went out and the last reply was done.
//
//   bench_load_client --port N --target /path?query [--connections N] [--requests N]
//                     [--threads N] [--timeout-ms N] [--within-ms N]
//
// Whatever has not been answered when the time-out (default 30 s from the first request)
// runs out counts as failed.
//
// Prints one line of key=value pairs:
//   connections= requests= ok= ok_within= failed= connect_failed= first_to_last_ms= p50_ms=
//   p99_ms=
// `ok` counts 200 replies, `ok_within` those of them done within --within-ms (default: the
// time-out) of the first request sent; `failed` every other status, read error or connection
// that could not be opened.
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// Connects in flight per thread: a burst larger than the listen backlog loses SYNs, and a lost
// SYN costs a second.
constexpr std::size_t kConnectWindow = 256;
// A reply is read into this much room at a time; the parser's own default of a few hundred
// bytes costs a hundred reads per search reply and makes the client the bottleneck.
constexpr std::size_t kReadRoom = 16 * 1024;

struct Options {
  unsigned short port = 0;
  std::string target = "/";
  std::size_t connections = 1;
  std::size_t requests = 1;
  unsigned threads = 1;
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds within{0};  // 0: the time-out
};

struct Tally {
  std::size_t ok = 0;
  std::size_t okWithin = 0;
  std::size_t failed = 0;
  std::size_t connectFailed = 0;
  Clock::time_point lastDone{};
  std::vector<double> latenciesMs;
};

// One thread's share of the connections, on its own io_context.
class Worker {
 public:
  Worker(const Options& options, std::size_t connections)
      : options_(options), sockets_(connections) {}

  void connectAll() {
    std::size_t next = 0;
    for (std::size_t i = 0; i < std::min(kConnectWindow, sockets_.size()); ++i) {
      asio::co_spawn(context_, connectFrom(next), asio::detached);
    }
    context_.run();
    context_.restart();
  }

  void sendAll(Clock::time_point start) {
    start_ = start;
    std::size_t running = 0;
    for (auto& socket : sockets_) {
      if (!socket) continue;
      ++running;
      asio::co_spawn(context_, exchange(*socket), [this, &running](std::exception_ptr) {
        if (--running == 0) deadline_.cancel();
      });
    }
    if (running == 0) return;
    // Closing the sockets fails every exchange still waiting.
    deadline_.expires_at(start + options_.timeout);
    deadline_.async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      for (auto& socket : sockets_) {
        if (socket) socket->close(ec);
      }
    });
    context_.run();
  }

  const Tally& tally() const { return tally_; }

 private:
  // Connects sockets one after another, taking the next index each time, so that at most
  // kConnectWindow connects are in flight.
  asio::awaitable<void> connectFrom(std::size_t& next) {
    const tcp::endpoint endpoint{asio::ip::address_v4::loopback(), options_.port};
    while (next < sockets_.size()) {
      auto& slot = sockets_[next++];
      auto socket = std::make_unique<tcp::socket>(context_);
      auto [ec] = co_await socket->async_connect(endpoint, kNoThrow);
      if (ec) {
        ++tally_.connectFailed;
        continue;
      }
      socket->set_option(tcp::no_delay(true));
      slot = std::move(socket);
    }
  }

  asio::awaitable<void> exchange(tcp::socket& socket) {
    http::request<http::empty_body> request{http::verb::get, options_.target, 11};
    request.set(http::field::host, "127.0.0.1");
    beast::flat_buffer buffer;
    buffer.reserve(kReadRoom);
    Clock::time_point sent = start_;
    for (std::size_t i = 0; i < options_.requests; ++i) {
      if (i > 0) sent = Clock::now();
      auto [writeError, written] = co_await http::async_write(socket, request, kNoThrow);
      http::response_parser<http::string_body> parser;
      parser.body_limit(64 << 20);
      if (!writeError) {
        auto [readError, read] = co_await http::async_read(socket, buffer, parser, kNoThrow);
        writeError = readError;
      }
      const Clock::time_point done = Clock::now();
      if (writeError) {
        tally_.failed += options_.requests - i;
        co_return;
      }
      const bool ok = parser.get().result() == http::status::ok;
      ++(ok ? tally_.ok : tally_.failed);
      if (ok && done - start_ <= options_.within) ++tally_.okWithin;
      tally_.lastDone = std::max(tally_.lastDone, done);
      tally_.latenciesMs.push_back(std::chrono::duration<double, std::milli>(done - sent).count());
    }
  }

  const Options& options_;
  asio::io_context context_{1};
  asio::steady_timer deadline_{context_};
  std::vector<std::unique_ptr<tcp::socket>> sockets_;
  Clock::time_point start_{};
  Tally tally_;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--port") options.port = static_cast<unsigned short>(std::atoi(value));
    if (name == "--target") options.target = value;
    if (name == "--connections") options.connections = std::strtoull(value, nullptr, 10);
    if (name == "--requests") options.requests = std::strtoull(value, nullptr, 10);
    if (name == "--threads") options.threads = static_cast<unsigned>(std::atoi(value));
    if (name == "--timeout-ms") options.timeout = std::chrono::milliseconds(std::atoll(value));
    if (name == "--within-ms") options.within = std::chrono::milliseconds(std::atoll(value));
  }
  if (options.within.count() == 0) options.within = options.timeout;
  options.threads = std::max(1u, options.threads);
  return options;
}

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  const auto rank = static_cast<std::size_t>(p / 100 * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank),
                   values.end());
  return values[rank];
}

// Runs one phase on every worker at once, each on its own thread.
template <typename Phase>
void onEveryWorker(std::vector<std::unique_ptr<Worker>>& workers, Phase phase) {
  std::vector<std::thread> threads;
  for (auto& worker : workers) threads.emplace_back([&worker, &phase] { phase(*worker); });
  for (auto& thread : threads) thread.join();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  if (options.port == 0) {
    std::fprintf(stderr,
                 "usage: bench_load_client --port N --target PATH [--connections N] "
                 "[--requests N] [--threads N] [--timeout-ms N] [--within-ms N]\n");
    return 2;
  }
  std::vector<std::unique_ptr<Worker>> workers;
  for (unsigned i = 0; i < options.threads; ++i) {
    const std::size_t share =
        options.connections / options.threads + (i < options.connections % options.threads ? 1 : 0);
    workers.push_back(std::make_unique<Worker>(options, share));
  }
  onEveryWorker(workers, [](Worker& worker) { worker.connectAll(); });
  const Clock::time_point start = Clock::now();
  onEveryWorker(workers, [start](Worker& worker) { worker.sendAll(start); });

  Tally total;
  for (const auto& worker : workers) {
    const Tally& t = worker->tally();
    total.ok += t.ok;
    total.okWithin += t.okWithin;
    total.failed += t.failed;
    total.connectFailed += t.connectFailed;
    total.lastDone = std::max(total.lastDone, t.lastDone);
    total.latenciesMs.insert(total.latenciesMs.end(), t.latenciesMs.begin(), t.latenciesMs.end());
  }
  const double span =
      total.ok + total.failed == 0
          ? 0
          : std::chrono::duration<double, std::milli>(total.lastDone - start).count();
  std::printf(
      "connections=%zu requests=%zu ok=%zu ok_within=%zu failed=%zu connect_failed=%zu "
      "first_to_last_ms=%.1f p50_ms=%.3f p99_ms=%.3f\n",
      options.connections, options.connections * options.requests, total.ok, total.okWithin,
      total.failed + total.connectFailed * options.requests, total.connectFailed,
      std::max(0.0, span), percentile(total.latenciesMs, 50), percentile(total.latenciesMs, 99));
  return 0;
}
