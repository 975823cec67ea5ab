/*
 * Counts replies, searches and engine outcomes on the request path and renders the totals as
 * Prometheus text. A recording call picks the calling thread's shard, turns names into indices
 * through endpointIndex or the NameSlots tables, and adds to the counters there. scrape sums the
 * same index over the shards, finds the names again by slot and writes them through Exposition. It
 * can run beside recording, so counts read at slightly different moments need not agree with each
 * other.
 */
#include "app/metrics.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>

#include "net/http_client.h"

namespace sondrel::app {
namespace {

using Counter = std::atomic<std::uint64_t>;
constexpr auto kRelaxed = std::memory_order_relaxed;

// Prometheus's default buckets: from a cached answer to a search that waits for the time-out.
constexpr std::array<double, 11> kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                             0.5,   1,    2.5,   5,    10};
constexpr std::size_t kMaxEndpoints = 16;
// Replies are counted for every status from 100 to 599.
constexpr unsigned kFirstStatus = 100;
constexpr unsigned kStatusCount = 500;

struct Histogram {
  std::array<Counter, kBuckets.size() + 1> counts{};  // the last one: above every bound
  Counter sumNanos{0};

  // lower_bound finds the first bound not below the time, so a time equal to a bound counts within
  // it, as Prometheus's le label means: 0.03 s goes to index 3 (0.05), 12 s to index 11, past the
  // bounds. Counts are kept per bucket here and made cumulative only when written.
  void observe(std::chrono::nanoseconds elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const auto bucket = std::lower_bound(kBuckets.begin(), kBuckets.end(), seconds);
    counts[static_cast<std::size_t>(bucket - kBuckets.begin())].fetch_add(1, kRelaxed);
    // A negative time would become a huge number once unsigned, so it adds nothing to the sum.
    sumNanos.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count())),
                       kRelaxed);
  }
};

// One histogram summed over the shards.
struct HistogramSum {
  std::array<std::uint64_t, kBuckets.size() + 1> counts{};
  std::uint64_t sumNanos = 0;

  void add(const Histogram& h) {
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] += h.counts[i].load(kRelaxed);
    sumNanos += h.sumNanos.load(kRelaxed);
  }
};

// Each thread's shard, picked once per thread; threads beyond kShards share, which costs only
// contention.
std::size_t threadShard() {
  // The counter is shared by the process and the index is kept per thread, so the first eight
  // threads get 0 to 7 and the ninth wraps to 0.
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t kShard = next.fetch_add(1, kRelaxed) % Metrics::kShards;
  return kShard;
}

std::string number(double value) {
  char digits[32];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  return std::string(digits, end);
}

// A label value with the escapes the format asks for: backslash, double quote, line feed.
std::string labelValue(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '\n') {
      out.append("\\n");
      continue;
    }
    out.push_back(c);
  }
  return out;
}

class Exposition {
 public:
  void family(std::string_view name, std::string_view type, std::string_view help) {
    out_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  }

  // `labels` already written as `name="value",...`, or empty.
  void sample(std::string_view name, std::string_view labels, std::string_view value) {
    out_.append(name);
    if (!labels.empty()) out_.append("{").append(labels).append("}");
    out_.append(" ").append(value).append("\n");
  }

  // Prometheus buckets are cumulative: counts of 2, 0, 1 are written as 2, 2, 3. The count sample
  // reuses the final running total, so it equals the +Inf bucket even while other threads record;
  // the sum is turned from nanoseconds into seconds.
  void histogram(std::string_view name, const std::string& labels, const HistogramSum& h) {
    const std::string prefix = labels.empty() ? "" : labels + ",";
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < h.counts.size(); ++i) {
      cumulative += h.counts[i];
      const std::string le = i < kBuckets.size() ? number(kBuckets[i]) : "+Inf";
      sample(std::string(name) + "_bucket", prefix + "le=\"" + le + "\"",
             std::to_string(cumulative));
    }
    sample(std::string(name) + "_sum", labels, number(static_cast<double>(h.sumNanos) / 1e9));
    sample(std::string(name) + "_count", labels, std::to_string(cumulative));
  }

  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

long openDescriptors() {
  std::error_code ec;
  long n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return n;
}

// A name gets a slot of its own when it fits and is printable ASCII (a label value must be
// UTF-8, and a request may name any bytes); "other" is the label of the shared slot.
bool ownSlot(std::string_view name, std::size_t longest) {
  // The shared slot's own label is refused so that two series never carry the same labels, and the
  // empty name because name() uses it to mean a free slot.
  return !name.empty() && name.size() <= longest && name != "other" &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

}  // namespace

// Open addressing with linear probing: start at the hash and step on, wrapping at the end, until
// the name or a vacant slot turns up. Slots are never freed, so a vacant one proves the name is
// not further along. A full table costs one pass over the slots and ends in kOther.
template <std::size_t Capacity>
std::size_t NameSlots<Capacity>::slot(std::string_view name) {
  if (!ownSlot(name, kLongestName)) return kOther;
  const std::size_t start = std::hash<std::string_view>{}(name) % Capacity;
  for (std::size_t probe = 0; probe < Capacity; ++probe) {
    Slot& s = slots_[(start + probe) % Capacity];
    int state = s.state.load(std::memory_order_acquire);
    if (state == vacant &&
        s.state.compare_exchange_strong(state, writing, std::memory_order_acquire)) {
      std::copy(name.begin(), name.end(), s.text.begin());
      s.length = name.size();
      s.state.store(taken, std::memory_order_release);
      return (start + probe) % Capacity;
    }
    // Another thread is writing this slot, perhaps with this very name: wait for it.
    while (state == writing) {
      std::this_thread::yield();
      state = s.state.load(std::memory_order_acquire);
    }
    // Here the slot is taken, and the acquire that saw this pairs with the writer's release, so
    // text and length are complete. Two threads bringing the same new name thus end with one slot:
    // the loser of the exchange waits and then matches here.
    if (std::string_view(s.text.data(), s.length) == name) return (start + probe) % Capacity;
  }
  return kOther;
}

template <std::size_t Capacity>
std::string_view NameSlots<Capacity>::name(std::size_t slot) const {
  const Slot& s = slots_[slot];
  if (s.state.load(std::memory_order_acquire) != taken) return {};
  return {s.text.data(), s.length};
}

// The member bodies are in this source file, so the capacities in use are instantiated here;
// another capacity needs its own line.
template class NameSlots<Metrics::kEngineSlots>;
template class NameSlots<Metrics::kReasonSlots>;

// The extra last entry in each array belongs to "other". Alignment to 64 bytes keeps neighbouring
// shards from sharing a cache line of that size.
struct alignas(64) Metrics::Shard {
  std::array<std::array<Counter, kStatusCount>, kMaxEndpoints + 1> replies{};
  Counter searchesStarted{0};
  Counter searchesFinished{0};
  Histogram searches;
  std::array<Counter, kEngineSlots + 1> engineRequests{};
  std::array<std::array<Counter, kReasonSlots + 1>, kEngineSlots + 1> engineFailures{};
  std::array<Histogram, kEngineSlots + 1> engineDurations{};
};

// More than kMaxEndpoints paths would push the index for "other" past the reply table, so
// construction fails; with 16 paths it is 16, the last row. Claiming the engines' slots now makes
// them appear in the first scrape with a count of 0.
Metrics::Metrics(std::vector<std::string> endpoints, const std::vector<std::string>& engines)
    : endpoints_(std::move(endpoints)), shards_(std::make_unique<Shard[]>(kShards)) {
  if (endpoints_.size() > kMaxEndpoints) throw std::length_error("too many endpoints");
  for (const std::string& engine : engines) engines_.slot(engine);
}

// Defined here because destroying the shard array needs the full Shard type, which the header only
// declares.
Metrics::~Metrics() = default;

Metrics::Shard& Metrics::mine() { return shards_[threadShard()]; }

std::size_t Metrics::endpointIndex(std::string_view path) const {
  const auto found = std::find(endpoints_.begin(), endpoints_.end(), path);
  return static_cast<std::size_t>(found - endpoints_.begin());  // past the end: "other"
}

void Metrics::searchStarted() { mine().searchesStarted.fetch_add(1, kRelaxed); }

// Every end is counted, or the in-flight gauge would not come back down; the histogram takes only
// answered searches. Start and finish may land in different shards, so only their sums mean
// anything.
void Metrics::searchFinished(std::chrono::nanoseconds elapsed, bool answered) {
  Shard& shard = mine();
  if (answered) shard.searches.observe(elapsed);
  shard.searchesFinished.fetch_add(1, kRelaxed);
}

void Metrics::recordReply(std::string_view path, unsigned status) {
  // A status outside the table is dropped, as its index would be out of bounds; 404 lands at index
  // 304.
  if (status < kFirstStatus || status >= kFirstStatus + kStatusCount) return;
  mine().replies[endpointIndex(path)][status - kFirstStatus].fetch_add(1, kRelaxed);
}

void Metrics::recordEngine(std::string_view engine, std::string_view reason,
                           std::chrono::nanoseconds elapsed) {
  Shard& shard = mine();
  const std::size_t e = engines_.slot(engine);
  shard.engineRequests[e].fetch_add(1, kRelaxed);
  shard.engineDurations[e].observe(elapsed);
  if (!reason.empty()) shard.engineFailures[e][reasons_.slot(reason)].fetch_add(1, kRelaxed);
}

std::string Metrics::scrape() const {
  const std::span<const Shard> shards(shards_.get(), kShards);
  // The selectors spell out a reference return type, since a lambda would otherwise return the
  // atomic by value, and atomics cannot be copied.
  auto total = [&](auto counter) {
    std::uint64_t sum = 0;
    for (const Shard& shard : shards) sum += counter(shard).load(kRelaxed);
    return sum;
  };
  Exposition out;

  out.family("sondreld_http_requests_total", "counter", "HTTP replies by endpoint and status.");
  for (std::size_t e = 0; e <= endpoints_.size(); ++e) {
    const std::string endpoint = e < endpoints_.size() ? labelValue(endpoints_[e]) : "other";
    for (unsigned s = 0; s < kStatusCount; ++s) {
      const std::uint64_t n =
          total([&](const Shard& sh) -> const Counter& { return sh.replies[e][s]; });
      if (n == 0) continue;
      out.sample(
          "sondreld_http_requests_total",
          "endpoint=\"" + endpoint + "\",status=\"" + std::to_string(kFirstStatus + s) + "\"",
          std::to_string(n));
    }
  }

  out.family("sondreld_search_duration_seconds", "histogram",
             "Time from a /search request to its reply.");
  HistogramSum searches;
  for (const Shard& shard : shards) searches.add(shard.searches);
  out.histogram("sondreld_search_duration_seconds", "", searches);

  // Finished first: a search that starts meanwhile is then counted, never one too few.
  const std::uint64_t finished =
      total([](const Shard& sh) -> const Counter& { return sh.searchesFinished; });
  const std::uint64_t started =
      total([](const Shard& sh) -> const Counter& { return sh.searchesStarted; });
  out.family("sondreld_searches_in_flight", "gauge", "Searches being answered now.");
  // The min keeps the unsigned subtraction from wrapping if the finished sum is the larger: 7
  // started and 8 finished give 0.
  out.sample("sondreld_searches_in_flight", "",
             std::to_string(started - std::min(started, finished)));

  out.family("sondreld_outgoing_connections_open", "gauge",
             "Connections to outside services open now, idle ones kept for reuse included.");
  out.sample("sondreld_outgoing_connections_open", "",
             std::to_string(net::openOutgoingConnections()));

  out.family("sondreld_engine_requests_total", "counter", "Engines asked, local or upstream.");
  // The list is taken once and reused by the three engine families, so they agree on engines and
  // order; an engine that gets its slot later waits for the next scrape. Sorting by label gives a
  // readable order, as slots follow the hash.
  std::vector<std::pair<std::size_t, std::string>> engines;
  for (std::size_t e = 0; e <= kEngineSlots; ++e) {
    const std::string_view name = e < kEngineSlots ? engines_.name(e) : "other";
    if (!name.empty()) engines.emplace_back(e, "engine=\"" + labelValue(name) + "\"");
  }
  std::sort(engines.begin(), engines.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& [e, label] : engines) {
    const std::uint64_t n =
        total([&](const Shard& sh) -> const Counter& { return sh.engineRequests[e]; });
    // A named engine is written even at 0, while "other" shows up only once something was counted
    // there.
    if (n > 0 || e < kEngineSlots)
      out.sample("sondreld_engine_requests_total", label, std::to_string(n));
  }

  out.family("sondreld_engine_failures_total", "counter", "Engines that failed, by reason.");
  for (const auto& [e, label] : engines) {
    for (std::size_t r = 0; r <= kReasonSlots; ++r) {
      const std::string_view reason = r < kReasonSlots ? reasons_.name(r) : "other";
      const std::uint64_t n =
          total([&](const Shard& sh) -> const Counter& { return sh.engineFailures[e][r]; });
      if (reason.empty() || n == 0) continue;
      out.sample("sondreld_engine_failures_total", label + ",reason=\"" + labelValue(reason) + "\"",
                 std::to_string(n));
    }
  }

  out.family("sondreld_engine_duration_seconds", "histogram", "Time an engine took to answer.");
  for (const auto& [e, label] : engines) {
    HistogramSum durations;
    for (const Shard& shard : shards) durations.add(shard.engineDurations[e]);
    // The comparison with an all-zero array leaves out the shared slot's histogram until it has a
    // sample.
    if (durations.counts == decltype(durations.counts){} && e == kEngineSlots) continue;
    out.histogram("sondreld_engine_duration_seconds", label, durations);
  }

  out.family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  out.sample("process_resident_memory_bytes", "", std::to_string(residentBytes()));
  out.family("process_open_fds", "gauge", "Number of open file descriptors.");
  out.sample("process_open_fds", "", std::to_string(openDescriptors()));
  return out.take();
}

}  // namespace sondrel::app
