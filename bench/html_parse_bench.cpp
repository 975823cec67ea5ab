// What gumbo spends on pages of one kind each, next to what treeBuildingCost estimates for
// them: the figures that the costs of engines/html_tree_model.cpp and html_parse_cost.cpp
// come from. Each `gumbo` run reports `estimate/actual`, which must stay above 1 for every
// kind; `estimate` runs time the estimate itself, a small fraction of the parse.
//
//   build/release/bench/html_parse_bench [--benchmark_filter=gumbo/]
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <chrono>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/html_parse_cost.h"

namespace {

// `count` pieces, each made from its index.
template <typename Piece>
std::string build(int count, Piece piece) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece(i);
  return out;
}

std::string repeat(std::string_view piece, int count) {
  return build(count, [&](int) { return std::string(piece); });
}

// Formatting elements that the Noah's ark clause keeps apart.
std::string distinct(std::string_view name, int count) {
  return build(count, [&](int i) {
    return std::string("<").append(name).append(" a=").append(std::to_string(i)).append(">");
  });
}

// About 100 KB of articles like those of a result page.
std::string resultPage() {
  return "<!doctype html><html><head><title>q</title></head><body><section>" +
         build(
             300,
             [](int i) {
               const std::string n = std::to_string(i);
               return "<article><h2><a href=\"https://s" + n + ".example/p?x=1&amp;y=2\">Title " +
                      "<b>q</b></a></h2><span class=\"url partner\">s" + n + ".example</span><p>" +
                      "Some <strong>snippet</strong> text &amp; more words, with <em>markup</em>." +
                      "</p><ul><li><a href=\"https://s" + n + ".example/a\">A</a></li></ul>" +
                      "</article>\n";
             }) +
         "</section></body></html>";
}

std::vector<std::pair<const char*, std::string>> pages() {
  return {
      {"result_page", resultPage()},
      {"text", "<p>" + std::string(200'000, 'x')},
      {"comments", repeat("<!-- a comment of some length -->", 6000)},
      {"script", "<script>" + std::string(200'000, 'x') + "</script>"},
      {"divs", repeat("<div></div>", 20000)},
      {"spans", repeat("<span>xxxxxxxxxx</span>", 10000)},
      {"attributes", repeat("<span a=1 b=2 c=3 d=4></span>", 2000)},
      {"formatting", repeat("<b>x</b>", 25000)},
      // Work that grows faster than the page.
      {"nesting", repeat("<span>", 4000) + repeat("<div></div>", 4000)},
      {"misnesting", repeat("<span><div></span>", 5000)},
      {"text_in_nesting", repeat("<div>", 1000) + "<b>" + std::string(100'000, 'x')},
      {"reconstruction", "<div>" + distinct("b", 1000) + "</div>" + repeat("<div>x</div>", 100)},
      {"reconstruction_after_p", "<p>" + distinct("b", 1000) + repeat("<p>x", 100)},
      {"adoption", distinct("b", 300) + distinct("i", 300) + repeat("x</b>", 300)},
      {"noahs_ark", distinct("b", 2000)},
      {"anchors", repeat("<div>", 1000) + repeat("<a>x", 5000)},
      {"foster_parenting", "<table>" + repeat("<div>", 3000)},
      {"templates", repeat("<template>", 2000) + repeat("<div>", 2000)},
  };
}

// gumbo as HtmlDocument runs it: no error records, an arena that is released whole.
struct Arena {
  std::pmr::monotonic_buffer_resource memory;
  static void* allocate(void* arena, size_t size) {
    return static_cast<Arena*>(arena)->memory.allocate(size, alignof(std::max_align_t));
  }
  static void deallocate(void*, void*) {}
};

void BM_Gumbo(benchmark::State& state, const std::string& page) {
  const double estimate =
      static_cast<double>(sondrel::engines::treeBuildingCost(page, UINT64_MAX).nanoseconds);
  double spent = 0;
  for (auto _ : state) {
    Arena arena;
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    options.allocator = &Arena::allocate;
    options.deallocator = &Arena::deallocate;
    options.userdata = &arena;
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(gumbo_parse_with_options(&options, page.data(), page.size()));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    spent += took.count();
  }
  state.counters["estimate/actual"] =
      estimate / (spent * 1e9 / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}

void BM_Estimate(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(sondrel::engines::treeBuildingCost(page, UINT64_MAX));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}

const bool kRegistered = [] {
  for (auto& [name, page] : pages()) {
    benchmark::RegisterBenchmark((std::string("gumbo/") + name).c_str(), BM_Gumbo, page)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("estimate/") + name).c_str(), BM_Estimate, page)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
