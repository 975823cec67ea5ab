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

bool isSuccessStatus(int status);

// The offset of page `pageno` with `perPage` (> 0) results a page: 0 up to page 1, and the
// largest integer where the product would not fit, since there is no upper page bound.
std::int64_t pageOffset(std::int64_t pageno, std::int64_t perPage);

// "<engine> upstream error: status=%d body=%q", quoting at most kMaxErrorBodyBytes.
Error upstreamStatusError(std::string_view engine, const net::HttpResponse& response);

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
