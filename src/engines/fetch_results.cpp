/*
 * Runs one capped GET and passes its body to the given parser only after the status and body
 * checks succeed.
 */
#include "engines/fetch_results.h"

#include <utility>

namespace sondrel::engines {

// The coroutine holds client, engine and query by reference or view, so they must outlive it; url
// is owned.
boost::asio::awaitable<Result<contracts::SearchResponse>> fetchResults(
    const net::HttpClient& client, std::string_view engine, std::string url,
    const std::string& query, BodyFormat format, ResultsParser parse) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.maxBodyBytes = kMaxReplyBytes;
  request.maxErrorBodyBytes = kMaxErrorBodyBytes;
  auto reply = co_await client.fetch(std::move(request));
  if (!reply) co_return fail(std::move(reply.error()));
  if (!isSuccessStatus(reply->status)) co_return fail(upstreamStatusError(engine, *reply));
  if (auto fit = checkSuccessBody(engine, *reply, format); !fit) co_return fail(fit.error());

  auto results = parse(reply->body);
  if (!results) co_return fail(std::move(results.error()));
  co_return successResponse(query, std::move(*results));
}

}  // namespace sondrel::engines
