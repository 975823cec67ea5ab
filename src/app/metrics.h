// The server's metrics for Prometheus, recorded on the request path without locks: each thread
// adds to a shard of its own with relaxed atomic increments (the shards a cache line apart, so
// loops never contend), and a scrape sums the shards. Engine names and failure reasons are met
// at run time: each takes a slot of a fixed table on first use, claimed by one compare-and-swap
// (see NameSlots); beyond the table's room they are counted as "other", which also bounds the
// number of series a request that names made-up engines can create.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sondrel::app {

// Names of one kind (engines, reasons), each in a slot of its own for the life of the process.
// A slot goes from free to being written to taken, once; only the thread that claimed it
// writes it, and readers use only taken slots.
template <std::size_t Capacity>
class NameSlots {
 public:
  static constexpr std::size_t kOther = Capacity;  // the slot of every name that has none
  static constexpr std::size_t kLongestName = 47;

  // The name's slot, claimed now when it has none yet.
  std::size_t slot(std::string_view name);
  // The slot's name; empty while it is free.
  std::string_view name(std::size_t slot) const;

 private:
  enum State : int { vacant, writing, taken };
  struct Slot {
    std::atomic<int> state{vacant};
    std::array<char, kLongestName> text{};
    std::size_t length = 0;
  };
  std::array<Slot, Capacity> slots_{};
};

class Metrics {
 public:
  static constexpr std::size_t kEngineSlots = 64;
  static constexpr std::size_t kReasonSlots = 32;
  static constexpr std::size_t kShards = 8;

  // `endpoints`: the paths counted by name (at most 16), every other as "other"; `engines`: the
  // engines listed from the start, before any has been asked.
  Metrics(std::vector<std::string> endpoints, const std::vector<std::string>& engines);
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // A /search began; searchFinished follows, answered or not.
  void searchStarted();
  void searchFinished(std::chrono::nanoseconds elapsed, bool answered);
  // A reply went out.
  void recordReply(std::string_view path, unsigned status);
  // One engine asked (local or upstream): `reason` empty when it answered, the failure's
  // reason otherwise; `elapsed` its share of the search.
  void recordEngine(std::string_view engine, std::string_view reason,
                    std::chrono::nanoseconds elapsed);

  // Everything, in the Prometheus text exposition format, version 0.0.4.
  std::string scrape() const;

  struct Shard;

 private:
  Shard& mine();
  std::size_t endpointIndex(std::string_view path) const;

  const std::vector<std::string> endpoints_;
  NameSlots<kEngineSlots> engines_;
  NameSlots<kReasonSlots> reasons_;
  std::unique_ptr<Shard[]> shards_;
};

}  // namespace sondrel::app
