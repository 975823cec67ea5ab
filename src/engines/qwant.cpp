/*
 * Picks how a qwant search is run and keeps the helpers that both modes share. A missing client
 * fails first, then a blank query is answered without a request, and only then does the category
 * choose the mode. The API mode gets a page size and offset worked out here; the lite mode reads
 * the request itself.
 */
#include "engines/qwant.h"

#include <algorithm>
#include <utility>

#include "engines/engine_response.h"
#include "engines/qwant_api.h"
#include "engines/qwant_lite.h"
#include "text/strings.h"

namespace sondrel::engines {

namespace {

constexpr std::int64_t kDefaultResultsPerPage = 10;

}  // namespace

QwantEngine::QwantEngine(std::shared_ptr<const net::HttpClient> client, std::string category,
                         std::int64_t resultsPerPage, EngineSettings settings)
    : client_(std::move(client)),
      category_(std::move(category)),
      resultsPerPage_(resultsPerPage),
      settings_(std::move(settings)) {}

boost::asio::awaitable<Result<contracts::SearchResponse>> QwantEngine::search(
    const contracts::SearchRequest& request) const {
  if (!client_) co_return fail("qwant engine not initialized");
  if (text::trimSpace(request.query).empty()) co_return blankQueryResponse(request.query);
  std::string mode(text::trimSpace(text::toLower(category_)));
  if (mode.empty() || mode == "web") {
    // The count is settled before the offset is taken from it, so page size and offset agree even
    // when the default applies.
    std::int64_t count = resultsPerPage_ > 0 ? resultsPerPage_ : kDefaultResultsPerPage;
    co_return co_await searchWebAPI(*client_, settings_, request, count,
                                    pageOffset(request.pageno, count));
  }
  if (mode == "web-lite") co_return co_await searchWebLite(*client_, settings_, request);
  // An unknown category yields an unresponsive response rather than an error.
  co_return unresponsiveResponse(request.query, kQwantName, "unknown_qwant_mode");
}

std::string qwantLocale(std::string_view language) {
  std::string_view trimmed = text::trimSpace(language);
  if (trimmed.empty() || trimmed == "auto") return "en_US";
  std::string normalized(trimmed);
  std::replace(normalized.begin(), normalized.end(), '-', '_');
  std::string_view view = normalized;
  // Only the first separator splits: "zh-hant-tw" gives "zh" and "hant_tw", so "zh_HANT_TW". "fr"
  // and "fr-" both get the fallback region, "fr_US".
  std::size_t cut = view.find('_');
  std::string locale = text::toLower(view.substr(0, cut));
  std::string_view region =
      cut == std::string_view::npos ? std::string_view() : text::trimSpace(view.substr(cut + 1));
  return locale.append("_").append(region.empty() ? "US" : text::toUpperASCII(region));
}

bool isQwantBlock(int status) { return status == 403 || status == 429; }

std::string qwantUserAgent(const EngineSettings& settings) {
  return "quillon/0.1 (+" + settings.projectURL + ")";
}

}  // namespace sondrel::engines
