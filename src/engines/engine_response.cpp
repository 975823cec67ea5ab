/*
 * Holds the steps engines share around an exchange: computing a page offset, judging the status
 * and body of a reply, and building the response or its rows. An engine tests the status first and
 * turns a failed one into an error, then checks that the body is fit to read before parsing it.
 * Rows made by categoryResult finally go into successResponse, which counts them.
 */
#include "engines/engine_response.h"

#include <limits>
#include <utility>

#include "json/reader.h"
#include "text/quote.h"

namespace sondrel::engines {
namespace {

// Uses MiB only for exact multiples, so 4194304 reads "4 MiB" and 1000 reads "1000 bytes".
std::string sizeText(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB"
                           : std::to_string(bytes) + " bytes";
}

}  // namespace

bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

std::int64_t pageOffset(std::int64_t pageno, std::int64_t perPage) {
  if (pageno <= 1) return 0;
  std::int64_t offset = 0;
  // Page 3 with 20 a page gives 40. Clamping an overflow to the maximum is right only for a
  // positive perPage.
  if (__builtin_mul_overflow(pageno - 1, perPage, &offset)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return offset;
}

Error upstreamStatusError(std::string_view engine, const net::HttpResponse& response) {
  std::string_view body = response.body;
  std::string message(engine);
  // The body is cut before it is quoted, so the limit counts raw bytes and not the quoted form.
  message.append(" upstream error: status=")
      .append(std::to_string(response.status))
      .append(" body=")
      .append(text::quote(body.substr(0, kMaxErrorBodyBytes)));
  return Error(std::move(message), Fault::status, response.status);
}

// Here cap only words the message; the fetch has already decided truncation, so pass the limit it
// was given.
Result<void> checkSuccessBody(std::string_view engine, const net::HttpResponse& response,
                              BodyFormat format, std::size_t cap) {
  // Tested first, so an oversized reply fails even when its first JSON value is complete.
  if (response.truncated) {
    return fail(std::string(engine) + ": reply larger than " + sizeText(cap));
  }
  if (!response.brokenOff) return {};
  // Only the first value is read; whether it is whole takes reading it.
  if (format == BodyFormat::json && json::readPrefix(response.body, json::NumberMode::keepText)) {
    return {};
  }
  return fail(*response.brokenOff);
}

contracts::SearchResponse blankQueryResponse(std::string query) {
  contracts::SearchResponse response;
  response.query = std::move(query);
  return response;
}

contracts::SearchResponse unresponsiveResponse(std::string query, std::string_view engine,
                                               std::string reason) {
  contracts::SearchResponse response = contracts::emptyResponse(std::move(query));
  // Relies on emptyResponse having made the list present.
  response.unresponsiveEngines->push_back({std::string(engine), std::move(reason)});
  return response;
}

contracts::SearchResponse successResponse(std::string query,
                                          std::vector<contracts::MainResult> results) {
  contracts::SearchResponse response = contracts::emptyResponse(std::move(query));
  // The count must be taken before the move below empties the vector.
  response.numberOfResults = static_cast<std::int64_t>(results.size());
  response.results = std::move(results);
  return response;
}

// The engine name is stored both alone and as the sole entry of the engines list. No date is set
// here; callers add pubdate themselves.
contracts::MainResult categoryResult(std::string_view engine, std::string_view category,
                                     std::string title, std::string content, std::string url) {
  contracts::MainResult result;
  result.templateName = "default.html";
  result.title = std::move(title);
  result.content = std::move(content);
  result.url = std::move(url);
  result.engine = engine;
  result.category = category;
  result.engines = std::vector<std::string>{std::string(engine)};
  return result;
}

contracts::MainResult generalResult(std::string_view engine, std::string title, std::string content,
                                    std::string url) {
  return categoryResult(engine, "general", std::move(title), std::move(content), std::move(url));
}

}  // namespace sondrel::engines
