/*
 * Turns a search request into a query URL for the arXiv API and hands it to fetchResults along
 * with parseArxivAtom, the parser for the feed. A missing client or a blank query is answered
 * before a URL is built.
 */
#include "engines/arxiv.h"

#include <utility>

#include "engines/arxiv_atom.h"
#include "engines/engine_response.h"
#include "engines/fetch_results.h"
#include "text/form.h"
#include "text/strings.h"

namespace sondrel::engines {

namespace {
constexpr std::int64_t kResultsPerPage = 10;
}  // namespace

ArxivEngine::ArxivEngine(std::shared_ptr<const net::HttpClient> client,
                         const EngineSettings& settings)
    : client_(std::move(client)), queryURL_(joinURL(settings.arxivBaseURL, "/api/query")) {}

// The coroutine holds `request` by reference, so the caller must keep it alive until the search
// has finished.
boost::asio::awaitable<Result<contracts::SearchResponse>> ArxivEngine::search(
    const contracts::SearchRequest& request) const {
  if (!client_) co_return fail("arxiv engine not initialized");
  std::string_view query = text::trimSpace(request.query);
  if (query.empty()) co_return blankQueryResponse(request.query);

  std::string url = queryURL_ + "?" +
                    text::encodeForm({
                        {"max_results", std::to_string(kResultsPerPage)},
                        {"search_query", "all:" + std::string(query)},
                        {"start", std::to_string(pageOffset(request.pageno, kResultsPerPage))},
                    });
  // The URL carries the trimmed query, while fetchResults is given the query as sent.
  co_return co_await fetchResults(*client_, name(), std::move(url), request.query,
                                  BodyFormat::document, &parseArxivAtom);
}

}  // namespace sondrel::engines
