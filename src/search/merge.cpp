#include "search/merge.h"

#include <algorithm>
#include <array>
#include <boost/unordered/unordered_flat_set.hpp>
#include <boost/url/grammar/string_token.hpp>
#include <cctype>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "json/writer.h"
#include "text/strings.h"
#include "text/url.h"

namespace sondrel::search {
namespace {

using contracts::SearchResponse;
// Open addressing: the texts sit in one table instead of a node each. std::hash takes them a
// word at a time at half the cost of boost::hash; the table mixes the bits of a hash that is
// not marked avalanching itself.
struct TextHash {
  std::size_t operator()(const std::string& text) const noexcept {
    return std::hash<std::string_view>()(text);
  }
};
using SeenSet = boost::unordered_flat_set<std::string, TextHash>;

// Adds the elements of `from` that `keep` accepts to `to`; when the two are the same list,
// the elements it refuses are dropped in place, so that a list without repeats is not moved
// at all. An absent list counts as empty; `to` ends up present.
template <class T, class Keep>
void fold(std::optional<std::vector<T>>& from, std::optional<std::vector<T>>& to, Keep keep) {
  if (!to) to.emplace();
  if (!from) return;
  if (&from != &to) {
    for (auto& element : *from) {
      if (keep(element)) to->push_back(std::move(element));
    }
    return;
  }
  auto kept = to->begin();
  for (auto it = to->begin(); it != to->end(); ++it) {
    if (!keep(*it)) continue;
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  to->erase(kept, to->end());
}

// Answers that cannot be written are kept and never count as repeats.
bool firstAnswer(const contracts::JsonObjectRef& answer, SeenSet& seen) {
  std::string text;
  if (!answer) {
    text = "null";
  } else if (!json::write(*answer, text)) {
    return true;
  }
  return seen.insert(std::move(text)).second;
}

// Byte classes of a URL read without the full parser: scheme, host (unreserved and sub-delims),
// path (also ":" and "@") and query or fragment (also "/" and "?"). No "%": escapes take the
// full parse.
enum : unsigned char { kSchemeByte = 1, kHostByte = 2, kPathByte = 4, kQueryByte = 8 };
constexpr std::array<unsigned char, 256> kURLBytes = [] {
  std::array<unsigned char, 256> classes{};
  const auto add = [&](std::string_view bytes, unsigned char cls) {
    for (char c : bytes) classes[static_cast<unsigned char>(c)] |= cls;
  };
  constexpr unsigned char kAll = kSchemeByte | kHostByte | kPathByte | kQueryByte;
  for (char c = 'a'; c <= 'z'; ++c) add({&c, 1}, kAll);
  for (char c = 'A'; c <= 'Z'; ++c) add({&c, 1}, kAll);
  for (char c = '0'; c <= '9'; ++c) add({&c, 1}, kAll);
  add("+-.", kSchemeByte);
  add("-._~!$&'()*+,;=", kHostByte | kPathByte | kQueryByte);
  add(":@", kPathByte | kQueryByte);
  add("/", kPathByte | kQueryByte);
  add("?", kQueryByte);
  return classes;
}();

// For a URL of the form scheme://host[:port][/path][?query][#fragment] with nothing to
// decode (no escapes, user info or IP literal), appends host, ":port" and path as the full
// parse would and returns true; returns false, appending nothing, for any other URL.
bool appendPlainHostAndPath(std::string_view url, std::string& key) {
  const auto run = [&url](std::size_t i, unsigned char cls) {
    while (i < url.size() && (kURLBytes[static_cast<unsigned char>(url[i])] & cls)) ++i;
    return i;
  };
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  std::size_t i = run(0, kSchemeByte);
  if (url.substr(i, 3) != "://") return false;
  const std::size_t hostStart = i + 3;
  const std::size_t hostEnd = run(hostStart, kHostByte);
  if (hostEnd == hostStart) return false;
  i = hostEnd;
  if (i < url.size() && url[i] == ':') {
    ++i;
    while (i < url.size() && std::isdigit(static_cast<unsigned char>(url[i]))) ++i;
  }
  const std::size_t pathStart = i;
  if (i < url.size() && url[i] != '/' && url[i] != '?' && url[i] != '#') return false;
  const std::size_t pathEnd = run(i, kPathByte);
  i = pathEnd;
  if (i < url.size() && url[i] == '?') i = run(i + 1, kQueryByte);
  if (i < url.size() && url[i] == '#') i = run(i + 1, kQueryByte);
  if (i != url.size()) return false;
  key.append(url.substr(hostStart, pathStart - hostStart));
  key.append(url.substr(pathStart, pathEnd - pathStart));
  return true;
}

// The results kept so far, by engine, title and URL key. The table holds a hash of the
// lower-cased engine and title only: the URL key, which takes a parse, is made only for a
// result whose engine and title match one kept before.
class KeptResults {
 public:
  explicit KeptResults(std::size_t expected) { kept_.reserve(expected); }

  // Whether `r` repeats no result kept before; keeps it when it does not. The texts of `r` stay
  // where they are (a move of the result keeps them) while this lives.
  bool keep(const contracts::MainResult& r) {
    const std::size_t hash = text::hashLowered(r.title, text::hashLowered(r.engine));
    const std::string_view url = r.url ? std::string_view(*r.url) : std::string_view();
    return kept_.insert({hash, r.engine, r.title, url}).second;
  }

 private:
  struct Kept {
    std::size_t hash;
    std::string_view engine, title, url;
  };
  struct KeptHash {
    std::size_t operator()(const Kept& k) const noexcept { return k.hash; }
  };
  struct SameResult {
    bool operator()(const Kept& a, const Kept& b) const {
      return a.hash == b.hash && text::toLower(a.engine) == text::toLower(b.engine) &&
             text::toLower(a.title) == text::toLower(b.title) &&
             resultURLKey(a.url) == resultURLKey(b.url);
    }
  };

  boost::unordered_flat_set<Kept, KeptHash, SameResult> kept_;
};

}  // namespace

std::string resultURLKey(std::string_view url) {
  std::string key;
  if (appendPlainHostAndPath(url, key)) return key;
  std::string storage;
  auto parsed = text::parseLenientURL(url, storage);
  if (parsed && !parsed->encoded_host().empty()) {
    parsed->host(boost::urls::string_token::append_to(key));
    if (parsed->has_port()) key.append(":").append(parsed->port());
    parsed->path(boost::urls::string_token::append_to(key));
  } else {
    key = url;
  }
  return key;
}

SearchResponse mergeResponses(std::vector<SearchResponse> responses) {
  if (responses.empty()) return contracts::emptyResponse("");
  std::size_t resultCount = 0;
  for (const auto& response : responses)
    resultCount += response.results ? response.results->size() : 0;
  KeptResults keptResults(resultCount);
  SeenSet answerTexts, correctionsSeen, suggestionsSeen;
  auto firstText = [](SeenSet& seen) {
    return [&seen](const std::string& s) { return seen.insert(s).second; };
  };
  auto keepAll = [](const auto&) { return true; };
  // The first response becomes the merged one and loses its own repeats; each of the others
  // adds what is new.
  SearchResponse merged = std::move(responses.front());
  merged.numberOfResults = std::max<std::int64_t>(merged.numberOfResults, 0);
  if (merged.results) merged.results->reserve(resultCount);
  const auto foldLists = [&](SearchResponse& response) {
    fold(response.results, merged.results,
         [&](const contracts::MainResult& r) { return keptResults.keep(r); });
    fold(response.answers, merged.answers,
         [&](const contracts::JsonObjectRef& a) { return firstAnswer(a, answerTexts); });
    fold(response.corrections, merged.corrections, firstText(correctionsSeen));
    fold(response.suggestions, merged.suggestions, firstText(suggestionsSeen));
    fold(response.infoboxes, merged.infoboxes, keepAll);
    fold(response.unresponsiveEngines, merged.unresponsiveEngines, keepAll);
  };
  foldLists(merged);
  for (auto& response : std::span(responses).subspan(1)) {
    if (merged.query.empty()) merged.query = std::move(response.query);
    merged.numberOfResults = std::max(merged.numberOfResults, response.numberOfResults);
    foldLists(response);
  }
  return merged;
}

}  // namespace sondrel::search
