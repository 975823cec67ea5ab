/*
 * Counts each engine's failures and works out how long it stays paused, the pause growing until a
 * success clears the slot. The atomics are relaxed: each is updated on its own, with no ordering
 * between them.
 */
#include "search/suspension.h"

#include <algorithm>

namespace sondrel::search {

Suspension::Suspension(std::size_t engines, unsigned after, Clock::duration pause)
    : slots_(std::make_unique<Slot[]>(engines)), after_(after), pause_(pause) {}

bool Suspension::suspended(std::size_t engine, Clock::time_point now) const {
  return now.time_since_epoch().count() < slots_[engine].until.load(std::memory_order_relaxed);
}

void Suspension::succeeded(std::size_t engine) const {
  Slot& slot = slots_[engine];
  slot.failures.store(0, std::memory_order_relaxed);
  slot.pauses.store(0, std::memory_order_relaxed);
  slot.until.store(0, std::memory_order_relaxed);
}

void Suspension::failed(std::size_t engine, bool refusal, Clock::time_point now) const {
  if (after_ == 0) return;
  Slot& slot = slots_[engine];
  // The count is not reset by a pause, so once a pause has run out a single further failure starts
  // the next one.
  const std::uint32_t failures = slot.failures.fetch_add(1, std::memory_order_relaxed) + 1;
  if (failures < after_ && !refusal) return;
  // Exchanges that were under way when the engine was paused fail together: one pause for all.
  if (suspended(engine, now)) return;
  // fetch_add returns the earlier count, so the first pause is not doubled. A pause of 20 minutes
  // gives 20, 40, then 80 cut to 60.
  const std::uint32_t doublings =
      std::min<std::uint32_t>(slot.pauses.fetch_add(1, std::memory_order_relaxed), 32);
  Clock::duration pause = pause_;
  for (std::uint32_t i = 0; i < doublings && pause < kMaxPause; ++i) pause *= 2;
  pause = std::min(pause, kMaxPause);
  slot.until.store((now + pause).time_since_epoch().count(), std::memory_order_relaxed);
}

}  // namespace sondrel::search
