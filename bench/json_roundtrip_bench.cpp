// Reading an upstream reply into a SearchResponse and writing it back, against the same
// round trip through boost::json (parse + serialize) on the same bytes.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/search_response.h"
#include "json/fast_reader.h"
#include "json/reader.h"

namespace {

// A fixed pseudo-random sequence, so every run measures the same reply.
class Sequence {
 public:
  // Steps a 64-bit linear congruential generator, which wraps modulo 2^64, and keeps the top 31
  // bits, since the low bits of such a generator repeat after short periods. The result lies in
  // [0, bound), so next(20) gives 0 to 19; a bound of 0 would divide by zero.
  std::uint32_t next(std::uint32_t bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33) % bound;
  }

 private:
  // The order of the draws is part of the fixture: adding or moving one next() call shifts every
  // later value, and figures from before and after no longer measure the same reply.
  std::uint64_t state_ = 20240611;
};

// ASCII words stand next to multi-byte UTF-8 and to < and &, so readers and writers meet more than
// plain ASCII. The number of words is the bound in words(), so a longer table changes the whole
// reply.
const char* const kWords[] = {
    "search",   "engine",  "metadata", "result",  "privacy", "network", "données", "Straße",
    "open",     "source",  "index",    "query",   "ranking", "latency", "検索",    "結果",
    "research", "archive", "preprint", "journal", "the",     "of",      "and",     "a",
    "citation", "<b>bold", "tags</b>", "R&D",     "café",    "naïve",   "über",    "2024",
};

std::string words(Sequence& seq, std::uint32_t count) {
  std::string text;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += kWords[seq.next(std::size(kWords))];
  }
  return text;
}

// The views may point into temporaries of the caller, which live until the end of the full call
// expression; that is long enough, as the parts are copied here and not kept.
void add(std::string& out, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) out += part;
}

// The fixture's texts hold no quote or backslash, so quoting is just the quotes.
std::string quoted(std::string_view s) {
  std::string out;
  add(out, {"\"", s, "\""});
  return out;
}

// An int argument would fit both overloads equally well and not compile, so callers pass a
// std::uint32_t or a double, as `i + 0.25` does.
std::string number(double d) { return std::to_string(d); }
std::string number(std::uint32_t i) { return std::to_string(i); }

const char* const kEngines[] = {"webone", "webtwo", "webthree", "wikipedia", "brave", "qwant"};

// One result in the upstream's shape, keys not all in order.
std::string result(Sequence& seq, std::uint32_t index) {
  const std::string host = "www.example" + number(index % 7) + ".org";
  const std::string path = "/articles/" + number(1000 + index) + "/page-" + number(seq.next(1000));
  const std::string query = "ref=search&id=" + number(index);
  std::string engines;
  std::string positions;
  // Draws 1 to 3 engines and as many positions of 1 to 20. The engines are consecutive entries
  // modulo 6, so none comes twice, and the first is the one named under "engine": index 4 with a
  // count of 3 gives brave, qwant, webone.
  for (std::uint32_t e = 0, count = 1 + seq.next(3); e < count; ++e) {
    add(engines, {e ? "," : "", quoted(kEngines[(index + e) % std::size(kEngines)])});
    add(positions, {e ? "," : "", number(1 + seq.next(20))});
  }
  const std::string thumbnail =
      index % 3 ? quoted("https://img.example.net/t/" + number(index) + ".jpg") : "null";
  std::string r;
  // Braces evaluate their elements left to right, so the draws for content, author, pages, score
  // and title happen in this order with each compiler; as arguments in parentheses their order
  // would be unspecified. Month and day stay valid: index 29 gives 2024-03-19.
  add(r, {"{\"category\":\"general\",\"content\":",
          quoted(words(seq, 90 + seq.next(60))),
          ",\"engine\":",
          quoted(kEngines[index % std::size(kEngines)]),
          ",\"engines\":[",
          engines,
          "],\"img_src\":\"\",\"metadata\":{\"author\":",
          quoted(words(seq, 2)),
          ",\"pages\":",
          number(seq.next(900)),
          ",\"rating\":4.50,\"tags\":[\"a\",\"b\",\"c\"]},"
          "\"open_group\":false,\"close_group\":false,\"parsed_url\":[\"https\",",
          quoted(host),
          ",",
          quoted(path),
          ",\"\",",
          quoted(query),
          ",\"\"],\"positions\":[",
          positions,
          "],\"priority\":\"\",\"pubdate\":\"2024-0",
          number(1 + index % 9),
          "-1",
          number(index % 10),
          " 08:30:00 +0000\",\"score\":",
          number(seq.next(10000) / 997.0),
          ",\"template\":\"default.html\",\"thumbnail\":",
          thumbnail,
          ",\"title\":",
          quoted(words(seq, 6 + seq.next(6))),
          ",\"url\":",
          quoted("https://" + host + path + "?" + query),
          "}"});
  return r;
}

std::string makeReply() {
  Sequence seq;
  std::string reply = R"({"query":"open source search engine","number_of_results":123000,)";
  reply += "\"results\":[";
  for (std::uint32_t i = 0; i < 30; ++i) add(reply, {i ? "," : "", result(seq, i)});
  reply += "],\"answers\":[";
  for (std::uint32_t i = 0; i < 2; ++i) {
    add(reply, {i ? "," : "", "{\"answer\":", quoted(words(seq, 20)),
                ",\"engine\":\"wikipedia\",\"score\":", number(i + 0.25),
                ",\"url\":\"https://en.example.org/wiki/Answer_", number(i), "\"}"});
  }
  reply += "],\"corrections\":[\"open sauce search engine\"],\"infoboxes\":[{\"attributes\":[";
  for (std::uint32_t i = 0; i < 8; ++i) {
    add(reply, {i ? "," : "", "{\"label\":", quoted(words(seq, 2)),
                ",\"value\":", quoted(words(seq, 4)), ",\"entity\":\"P", number(i), "\"}"});
  }
  add(reply, {"],\"content\":", quoted(words(seq, 80)),
              ",\"engine\":\"wikidata\",\"engines\":[\"wikidata\",\"wikipedia\"],"
              "\"id\":\"https://example.org/wiki/Search_engine\",\"img_src\":null,"
              "\"infobox\":\"Search engine\",\"urls\":["});
  for (std::uint32_t i = 0; i < 5; ++i) {
    add(reply,
        {i ? "," : "", "{\"title\":", quoted(words(seq, 2)), ",\"url\":\"https://example.org/",
         number(i), "\",\"official\":", i == 0 ? "true" : "false", "}"});
  }
  reply += "]}],\"suggestions\":[\"search engine list\",\"open source\",\"metasearch\"],";
  reply += R"("unresponsive_engines":[["webfour","timeout"]]})";
  return reply;
}

// Built on the first call and kept, so a benchmark must call it before its loop to keep the
// building out of the time. The size goes to stderr, which leaves a report on stdout readable by
// tools.
const std::string& reply() {
  static const std::string kBytes = [] {
    std::string r = makeReply();
    std::fprintf(stderr, "upstream reply: %zu bytes\n", r.size());
    return r;
  }();
  return kBytes;
}

void BM_SondrelRoundTrip(benchmark::State& state) {
  const std::string& body = reply();
  for (auto _ : state) {
    auto response = sondrel::contracts::readSearchResponse(body);
    if (!response) {
      state.SkipWithError(response.error().message().c_str());
      return;
    }
    // A new string per iteration, as serialize() returns in the boost version, so both pay for
    // growing the output.
    std::string out;
    if (!sondrel::contracts::writeSearchResponseJSON(*response, out)) {
      state.SkipWithError("write failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SondrelRoundTrip);

void BM_BoostJsonRoundTrip(benchmark::State& state) {
  const std::string& body = reply();
  for (auto _ : state) {
    // parse() throws on malformed text, so there is no result to test; the tree and the string are
    // destroyed within the iteration and so are part of the time.
    boost::json::value value = boost::json::parse(body);
    std::string out = boost::json::serialize(value);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BoostJsonRoundTrip);

// The two halves of our round trip, to see where the time goes.
void BM_SondrelRead(benchmark::State& state) {
  const std::string& body = reply();
  for (auto _ : state) {
    auto response = sondrel::contracts::readSearchResponse(body);
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SondrelRead);

void BM_SondrelWrite(benchmark::State& state) {
  const std::string& body = reply();
  const auto response = sondrel::contracts::readSearchResponse(body);
  std::string out;
  for (auto _ : state) {
    // clear() in practice keeps the buffer, so after the first iteration its growth is no longer
    // timed. For that reason the read and write times need not add up to BM_SondrelRoundTrip.
    out.clear();
    benchmark::DoNotOptimize(sondrel::contracts::writeSearchResponseJSON(*response, out));
  }
  // Counts the bytes of the upstream reply, not of the JSON written, so the rates of this
  // benchmark and the others share one basis.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SondrelWrite);

// The reply's text into a tree, on each of the reader's two paths.
template <class Read>
void readEach(benchmark::State& state, Read read) {
  const std::string& body = reply();
  for (auto _ : state) {
    auto value = read(body, sondrel::json::NumberMode::keepText);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_FastReader(benchmark::State& state) {
  readEach(state, [](std::string_view text, sondrel::json::NumberMode mode) {
    return sondrel::json::readPrefixFast(text, mode);
  });
}
BENCHMARK(BM_FastReader);

void BM_EventReader(benchmark::State& state) { readEach(state, sondrel::json::readPrefixByEvents); }
BENCHMARK(BM_EventReader);

}  // namespace

BENCHMARK_MAIN();
