/*
 * Turns SIGTERM and SIGINT into wake-ups of one waiting thread. A detached thread collects the
 * blocked signals with sigwait and a second one waits for the server to end; both, like the
 * drain's callback, write to a shared StopState under its mutex and notify its condition variable.
 * The signals have to be blocked before any thread exists, so blockStopSignals comes ahead of
 * serveUntilStopped.
 */
#include "app/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "app/log.h"
#include "base/result.h"

namespace sondrel::app {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// What the main thread waits for; told by the signal thread, the server's loops and the thread
// that waits for the server to end.
struct StopState {
  std::mutex mutex;
  std::condition_variable changed;
  // A count and not a flag, since the second signal cuts the drain short.
  int signals = 0;
  int lastSignal = 0;
  bool drained = false;
  std::optional<Result<void>> ended;
};

// Detached: it waits for signals for the rest of the process, which can end while it does.
void takeSignals(const std::shared_ptr<StopState>& state) {
  // The thread keeps its own shared_ptr, so the state outlives serveUntilStopped's return.
  std::thread([state] {
    const sigset_t set = stopSignals();
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      std::lock_guard lock(state->mutex);
      ++state->signals;
      state->lastSignal = signal;
      state->changed.notify_all();
    }
  }).detach();
}

std::string_view signalName(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

// Why the wait for the drain ended.
std::string_view stopReason(const StopState& state) {
  // Tested first: a drain that completed is the reason given even if a second signal came too.
  if (state.drained) return "every request answered";
  if (state.signals > 1) return "second signal";
  return "grace period over, cancelling the requests in progress";
}

}  // namespace

void blockStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int serveUntilStopped(net::HttpServer& server, std::chrono::nanoseconds grace,
                      const std::function<void()>& draining) {
  auto state = std::make_shared<StopState>();
  takeSignals(state);
  server.start();
  std::thread waiter([&server, state] {
    Result<void> ended = server.wait();
    std::lock_guard lock(state->mutex);
    state->ended = std::move(ended);
    state->changed.notify_all();
  });
  auto finish = [&](int status) {
    server.stop();
    // The waiter uses `server` by reference, so it must be gone before the caller can destroy it.
    waiter.join();
    return status;
  };

  std::unique_lock lock(state->mutex);
  state->changed.wait(lock, [&] { return state->signals > 0 || state->ended; });
  if (state->ended) {
    const Result<void> ended = *state->ended;
    lock.unlock();
    if (!ended) logLine(ended.error().message());
    return finish(1);
  }
  draining();
  // The mutex is still held here, so the callback has to come from another thread; it gets the
  // lock once wait_for lets go.
  server.drain([state] {
    std::lock_guard drainedLock(state->mutex);
    state->drained = true;
    state->changed.notify_all();
  });
  logEvent("stopping: draining",
           {{"signal", signalName(state->lastSignal)},
            {"grace", Seconds{std::chrono::duration<double>(grace).count()}}});
  state->changed.wait_for(lock, grace, [&] { return state->drained || state->signals > 1; });
  logEvent("stopped", {{"reason", stopReason(*state)}});
  // The waiter needs this mutex to store its result: joining it with the lock held would deadlock.
  lock.unlock();
  return finish(0);
}

}  // namespace sondrel::app
