#include "net/http_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/event_loop.h"

namespace sondrel::net {
namespace {

using tcp = boost::asio::ip::tcp;

// Every interface: IPv6 and IPv4 on one socket where the host has IPv6, IPv4 alone otherwise.
tcp::endpoint anyAddress(unsigned short port) {
  boost::system::error_code ec;
  boost::asio::io_context context;  // the system executor would leave idle threads behind
  tcp::socket probe{context};
  probe.open(tcp::v6(), ec);
  if (ec) return {tcp::v4(), port};
  return {tcp::v6(), port};
}

// The endpoint the options name; the part of listen's error that names what is wrong.
Result<tcp::endpoint> endpointOf(const ServerOptions& options) {
  if (options.port < 0 || options.port > 65535) {
    const std::string where = options.address.empty() ? std::to_string(options.port)
                                                      : hostPort(options.address, options.port);
    return fail("address " + where + ": invalid port");
  }
  const auto port = static_cast<unsigned short>(options.port);
  if (options.address.empty()) return anyAddress(port);
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(options.address, ec);
  if (ec) return fail("address " + options.address + ": not an IP address");
  return tcp::endpoint(ip, port);
}

int loopCount(int requested) {
  if (requested > 0) return requested;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Each client connection may need one outgoing connection. The descriptors that the fixed ones
// leave (listeners, reactors, timers, curl's wake-ups) are split evenly: half for clients, half
// for outgoing connections, each half shared among the loops. A crowd of clients then waits in
// the backlog or for a connection to the outside services, instead of taking the descriptors
// an accepted search needs and failing on a full table. 0: no limit.
long connectionBudgetPerLoop(int loops) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 0;
  const rlim_t fixed = 64 + 8 * static_cast<rlim_t>(loops);
  const rlim_t spare = files.rlim_cur > fixed ? files.rlim_cur - fixed : 0;
  return std::max<long>(1, static_cast<long>(spare / 2 / static_cast<rlim_t>(loops)));
}

}  // namespace

std::string hostPort(std::string_view address, std::int64_t port) {
  std::string text;
  if (address.find(':') != std::string_view::npos) {
    text.append("[").append(address).append("]");
  } else {
    text.append(address);
  }
  return text + ":" + std::to_string(port);
}

struct HttpServer::Impl {
  Impl(const ServerOptions& o, RequestHandler h)
      : limits(o.limits), handler(std::move(h)), observer(o.observer) {}

  void failed(Error error) {
    std::lock_guard lock(mutex);
    if (!failure) failure = std::move(error);
    changed.notify_all();
  }

  const ServerLimits limits;
  const RequestHandler handler;
  const std::shared_ptr<ServerObserver> observer;
  std::vector<std::unique_ptr<EventLoop>> loops;
  std::vector<std::thread> threads;

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Error> failure;
  bool stopped = false;
};

Result<std::unique_ptr<HttpServer>> HttpServer::listen(const ServerOptions& options,
                                                       RequestHandler handler) {
  auto endpointOrError = endpointOf(options);
  if (!endpointOrError) return fail(endpointOrError.error().wrap("listen tcp"));
  tcp::endpoint endpoint = *endpointOrError;
  const std::string address = "listen tcp " + hostPort(options.address, options.port);
  auto impl = std::make_unique<Impl>(options, std::move(handler));
  // With port 0 the probe gets a free port and every loop listens there.
  Result<unsigned short> port = claimPort(endpoint);
  if (!port) return fail(port.error().wrap(address));
  endpoint.port(*port);
  const int loops = loopCount(options.threads);
  const long budget = connectionBudgetPerLoop(loops);
  for (int i = 0; i < loops; ++i) {
    auto loop = std::make_unique<EventLoop>(
        impl->limits, impl->handler, impl->observer.get(),
        [raw = impl.get()](Error e) { raw->failed(e); }, budget);
    if (auto opened = loop->listen(endpoint); !opened) return fail(opened.error().wrap(address));
    impl->loops.push_back(std::move(loop));
  }
  for (auto& loop : impl->loops) {
    std::vector<EventLoop*> siblings;
    for (auto& other : impl->loops) {
      if (other != loop) siblings.push_back(other.get());
    }
    loop->setSiblings(std::move(siblings));
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

Result<void> HttpServer::check(const ServerOptions& options) {
  if (auto endpoint = endpointOf(options); !endpoint) {
    return fail(endpoint.error().wrap("listen tcp"));
  }
  return {};
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { stop(); }

unsigned short HttpServer::port() const { return impl_->loops.front()->port(); }

void HttpServer::start() {
  for (auto& loop : impl_->loops) impl_->threads.emplace_back([raw = loop.get()] { raw->run(); });
}

Result<void> HttpServer::wait() {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(lock, [this] { return impl_->failure || impl_->stopped; });
  if (impl_->failure) return fail(*impl_->failure);
  return {};
}

Result<void> HttpServer::serve() {
  start();
  return wait();
}

void HttpServer::drain(std::function<void()> drained) {
  // Each loop counts itself off; the last one to be left without connections reports.
  auto busy = std::make_shared<std::atomic<std::size_t>>(impl_->loops.size());
  auto report = std::make_shared<std::function<void()>>(std::move(drained));
  for (auto& loop : impl_->loops) {
    loop->drain([busy, report] {
      if (busy->fetch_sub(1, std::memory_order_acq_rel) == 1) (*report)();
    });
  }
}

void HttpServer::stop() {
  for (auto& loop : impl_->loops) loop->stop();
  for (auto& thread : impl_->threads) {
    if (thread.joinable()) thread.join();
  }
  std::lock_guard lock(impl_->mutex);
  impl_->stopped = true;
  impl_->changed.notify_all();
}

}  // namespace sondrel::net
