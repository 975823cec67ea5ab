// Pins the calling thread to one of the CPUs it may run on, for as long as the object lives.
// A process spawned meanwhile inherits the one-CPU mask.
#pragma once

#include <sched.h>

#include <stdexcept>

namespace sondrel::testing {

class OnOneCPU {
 public:
  OnOneCPU() {
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) throw std::runtime_error("affinity");
    int first = 0;
    while (!CPU_ISSET(first, &saved_)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) throw std::runtime_error("affinity");
  }
  ~OnOneCPU() { sched_setaffinity(0, sizeof saved_, &saved_); }
  OnOneCPU(const OnOneCPU&) = delete;
  OnOneCPU& operator=(const OnOneCPU&) = delete;

  // The mask the thread had before.
  const cpu_set_t& saved() const { return saved_; }

 private:
  cpu_set_t saved_;
};

}  // namespace sondrel::testing
