#include "search/merge.h"

#include <algorithm>
#include <boost/url/grammar/string_token.hpp>
#include <boost/url/parse.hpp>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "json/writer.h"
#include "text/strings.h"

namespace sondrel::search {
namespace {

using contracts::SearchResponse;
using SeenSet = std::unordered_set<std::string>;

// Moves the elements that `keep` accepts from `from` (absent counts as empty) to the present
// list `to`.
template <class T, class Keep>
void appendKept(std::optional<std::vector<T>>& from, std::optional<std::vector<T>>& to, Keep keep) {
  if (!from) return;
  for (auto& element : *from) {
    if (keep(element)) to->push_back(std::move(element));
  }
}

// Answers that cannot be written are kept and never count as repeats.
bool firstAnswer(const contracts::JsonObjectRef& answer, SeenSet& seen) {
  std::string text;
  if (!answer) {
    text = "null";
  } else if (!json::write(json::Value(*answer), text)) {
    return true;
  }
  return seen.insert(std::move(text)).second;
}

}  // namespace

std::string resultDedupKey(const contracts::MainResult& result) {
  std::string_view url = result.URL ? std::string_view(*result.URL) : std::string_view();
  std::string key = text::toLower(result.Engine);
  key += '|';
  key += text::toLower(result.Title);
  key += '|';
  auto parsed = boost::urls::parse_uri_reference(url);
  if (parsed && !parsed->encoded_host().empty()) {
    parsed->host(boost::urls::string_token::append_to(key));
    if (parsed->has_port()) key.append(":").append(parsed->port());
    parsed->path(boost::urls::string_token::append_to(key));
  } else {
    key += url;
  }
  return key;
}

SearchResponse MergeResponses(std::vector<SearchResponse> responses) {
  SearchResponse merged = contracts::emptyResponse("");
  SeenSet resultKeys, answerTexts, correctionsSeen, suggestionsSeen;
  std::size_t resultCount = 0;
  for (const auto& response : responses)
    resultCount += response.Results ? response.Results->size() : 0;
  merged.Results->reserve(resultCount);
  resultKeys.reserve(resultCount);
  auto firstText = [](SeenSet& seen) {
    return [&seen](const std::string& s) { return seen.insert(s).second; };
  };
  auto keepAll = [](const auto&) { return true; };
  for (auto& response : responses) {
    if (merged.Query.empty()) merged.Query = std::move(response.Query);
    merged.NumberOfResults = std::max(merged.NumberOfResults, response.NumberOfResults);
    appendKept(response.Results, merged.Results, [&](const contracts::MainResult& r) {
      return resultKeys.insert(resultDedupKey(r)).second;
    });
    appendKept(response.Answers, merged.Answers,
               [&](const contracts::JsonObjectRef& a) { return firstAnswer(a, answerTexts); });
    appendKept(response.Corrections, merged.Corrections, firstText(correctionsSeen));
    appendKept(response.Suggestions, merged.Suggestions, firstText(suggestionsSeen));
    appendKept(response.Infoboxes, merged.Infoboxes, keepAll);
    appendKept(response.UnresponsiveEngines, merged.UnresponsiveEngines, keepAll);
  }
  return merged;
}

}  // namespace sondrel::search
