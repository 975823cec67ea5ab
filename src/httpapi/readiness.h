// Whether the server takes new work, for the readiness probe: ready until a drain begins, so
// that a load balancer stops sending before the listener closes. Shared by every loop.
#pragma once

#include <atomic>

namespace sondrel::httpapi {

class Readiness {
 public:
  void drain() { draining_.store(true, std::memory_order_relaxed); }
  bool ready() const { return !draining_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> draining_{false};
};

}  // namespace sondrel::httpapi
