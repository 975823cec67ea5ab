// Engines paused after failing, so that a search does not wait on a service that keeps
// failing or that refuses us. One table per process, shared by every event loop without a
// lock: each engine's state is a few atomics.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sondrel::search {

class Suspension {
 public:
  using Clock = std::chrono::steady_clock;

  // The longest pause.
  static constexpr Clock::duration kMaxPause = std::chrono::hours(1);

  // `engines` slots, numbered from 0. An engine is paused after `after` failures in a row, or
  // at once after a refusal (429, a CAPTCHA page); the first pause lasts `pause`, each further
  // failure after one doubles it up to kMaxPause, and a success ends the pause and the doubling.
  // `after` 0 pauses nothing.
  Suspension(std::size_t engines, unsigned after, Clock::duration pause);

  bool suspended(std::size_t engine, Clock::time_point now) const;
  void succeeded(std::size_t engine) const;
  void failed(std::size_t engine, bool refusal, Clock::time_point now) const;

 private:
  struct Slot {
    std::atomic<std::uint32_t> failures{0};  // in a row
    std::atomic<std::uint32_t> pauses{0};    // since the last success: the doubling
    std::atomic<Clock::rep> until{0};        // paused while now is before this
  };

  // The state changes on a const service: it is the process's memory of the services, not
  // part of the service's configuration.
  std::unique_ptr<Slot[]> slots_;
  unsigned after_;
  Clock::duration pause_;
};

}  // namespace sondrel::search
