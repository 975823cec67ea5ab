// Pieces of the shape that every local engine shares: its error for a failed status, its
// unresponsive and success responses, and the result rows of a general web search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "contracts/main_result.h"
#include "contracts/search_response.h"
#include "net/http_client.h"

namespace sondrel::engines {

// The most of an error reply's body that goes into the message (and that is read at all).
inline constexpr std::size_t kMaxErrorBodyBytes = 16384;
// The most of a successful reply that is read: a service that sends without end must not
// make a search hold its body in memory until the time-out.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{4} << 20;

// The unresponsive reason of an engine whose service turned it away with a CAPTCHA or a script
// page: the service refuses us for now.
inline constexpr std::string_view kBlockedReason = "captcha_or_js_block";

bool isSuccessStatus(int status);

// The offset of page `pageno` with `perPage` (> 0) results a page: 0 up to page 1, and the
// largest integer where the product would not fit, since there is no upper page bound.
std::int64_t pageOffset(std::int64_t pageno, std::int64_t perPage);

// "<engine> upstream error: status=%d body=%q", quoting at most kMaxErrorBodyBytes.
Error upstreamStatusError(std::string_view engine, const net::HttpResponse& response);

// What a successful reply's body holds, which decides whether a part of it can be read.
enum class BodyFormat {
  json,      // read up to the end of its first value: a break after the value loses nothing
  document,  // XML or HTML, read whole: a part cannot be told from a whole
};

// Whether the body of a successful reply, read with the cap `cap`, is fit to read. One that
// passed the cap fails with "<engine>: reply larger than 4 MiB" (the cap's size); one that broke
// off fails with the exchange's own error, unless it is JSON whose first value arrived whole.
Result<void> checkSuccessBody(std::string_view engine, const net::HttpResponse& response,
                              BodyFormat format, std::size_t cap = kMaxReplyBytes);

// The answer to a blank query: the query alone, every list absent.
contracts::SearchResponse blankQueryResponse(std::string query);

// Present, empty lists and the one pair (`engine`, `reason`).
contracts::SearchResponse unresponsiveResponse(std::string query, std::string_view engine,
                                               std::string reason);

// Present lists, `results` among them, and the count of the results.
contracts::SearchResponse successResponse(std::string query,
                                          std::vector<contracts::MainResult> results);

// A row of `category` built in memory by `engine`.
contracts::MainResult categoryResult(std::string_view engine, std::string_view category,
                                     std::string title, std::string content, std::string url);

// A row of the category "general" built in memory by `engine`.
contracts::MainResult generalResult(std::string_view engine, std::string title, std::string content,
                                    std::string url);

}  // namespace sondrel::engines
