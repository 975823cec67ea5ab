// Rendering a merged 60-result response in each output format, the merge itself, and the
// results page for a 30-result reply against the JSON of the same reply.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "search/merge.h"
#include "search/response.h"
#include "search/results_page.h"

namespace {

using sondrel::contracts::MainResult;
using sondrel::contracts::SearchResponse;

// Three engines with twenty results each, plus a few answers, suggestions and corrections;
// texts sized like real snippets, with some characters that need escaping.
std::vector<SearchResponse> engineResponses() {
  std::vector<SearchResponse> responses;
  for (const char* engine : {"wikipedia", "braveapi", "qwant"}) {
    SearchResponse resp = sondrel::contracts::emptyResponse("rust & c++ \"benchmarks\"");
    resp.numberOfResults = 1000;
    // Title and URL depend only on i, so the three engines offer the same twenty pages and the
    // merge gets 60 results with 20 distinct URLs.
    for (int i = 0; i < 20; ++i) {
      MainResult r;
      r.templateName = "default.html";
      r.engine = engine;
      r.engines = std::vector<std::string>{engine};
      r.title = "Result " + std::to_string(i) + " about <benchmarks> & measuring, \"fast\"";
      r.url = "https://www.example.org/articles/" + std::to_string(i) + "/performance?lang=en";
      // The accented letters and the dash are given as UTF-8 bytes. A hex escape takes in all hex
      // digits after it, so the next character must not be one, as with the comma after \xA9 or
      // the v after \xAF.
      r.content = std::string(
          "A longer snippet of text that describes the page, with commas, quotes \"like this\" "
          "and the occasional non-ASCII character: caf\xC3\xA9, na\xC3\xAFve, \xE2\x80\x94 "
          "dashes.");
      r.pubdate = "2024-05-06 07:08:09+0000";
      // Falls with the rank: 1, 0.5, 0.33 and so on down to 0.05.
      r.score = 1.0 / (i + 1);
      resp.results->push_back(std::move(r));
    }
    resp.suggestions = {"rust benchmarks", "c++ benchmarks"};
    resp.corrections = {"rust and c++ benchmarks"};
    resp.answers = {std::make_shared<const sondrel::json::Object>(
        sondrel::json::Object::fromMembers({{"title", "Answer"},
                                            {"url", "https://answers.example/a"},
                                            {"content", "forty-two"},
                                            {"engine", engine},
                                            {"score", 0.75}}))};
    responses.push_back(std::move(resp));
  }
  return responses;
}

// Merged once on first use and shared as const; callers fetch it before their loop, so the merge
// is not in the render times.
const SearchResponse& merged() {
  static const SearchResponse kResponse = sondrel::search::mergeResponses(engineResponses());
  return kResponse;
}

void BM_Merge(benchmark::State& state) {
  const auto inputs = engineResponses();
  for (auto _ : state) {
    // The service hands its responses over; copying them is not part of merging.
    state.PauseTiming();
    // The merge consumes its argument, so `inputs` stays whole for the next iteration.
    auto responses = inputs;
    state.ResumeTiming();
    // The merged response is destroyed at the end of this statement, with the clock running, so
    // freeing it is part of the figure.
    benchmark::DoNotOptimize(sondrel::search::mergeResponses(std::move(responses)));
  }
}
BENCHMARK(BM_Merge);

void BM_Render(benchmark::State& state, const char* format) {
  const SearchResponse& resp = merged();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto rendered = sondrel::search::renderSearchResponse(format, resp);
    if (!rendered) {
      state.SkipWithError("render failed");
      break;
    }
    bytes = rendered->body.size();
    benchmark::DoNotOptimize(rendered->body.data());
  }
  // The rate is of bytes written, so a wordier format can show a higher one and still take longer;
  // compare times together with body_bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_Render, json, "json");
BENCHMARK_CAPTURE(BM_Render, csv, "csv");
BENCHMARK_CAPTURE(BM_Render, rss, "rss");

// One page of a search as a browser asks for it.
const SearchResponse& thirtyResults() {
  static const SearchResponse kResponse = [] {
    // Works on a copy, as BM_Render uses the original. resize() sets the count to 30 in either
    // direction: it cuts a longer list and fills up a shorter one with default-made results.
    SearchResponse resp = merged();
    resp.results->resize(30);
    return resp;
  }();
  return kResponse;
}

void BM_Render30(benchmark::State& state, bool page) {
  const SearchResponse& resp = thirtyResults();
  // Only the page rendering is given the request; the JSON is made from the response alone.
  sondrel::contracts::SearchRequest request;
  request.format = page ? "html" : "json";
  request.query = resp.query;
  request.categories = {"general"};
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string body = page ? sondrel::search::renderResultsPage(request, resp).body
                            : sondrel::search::renderSearchResponse("json", resp)->body;
    bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_Render30, json, false);
BENCHMARK_CAPTURE(BM_Render30, page, true);

}  // namespace

// Expands to main(), so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
