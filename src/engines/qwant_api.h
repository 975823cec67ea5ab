// The qwant engine's mode "web": Qwant's web search JSON API.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "contracts/search_request.h"
#include "contracts/search_response.h"
#include "engines/settings.h"
#include "json/value.h"
#include "net/http_client.h"

namespace sondrel::engines {

// A successful reply is read up to this size; a longer one fails the search.
inline constexpr std::size_t kQwantMaxReplyBytes = 2 * 1024 * 1024;

boost::asio::awaitable<Result<contracts::SearchResponse>> searchWebAPI(
    const net::HttpClient& client, const EngineSettings& settings,
    const contracts::SearchRequest& request, std::int64_t count, std::int64_t offset);

// The response for a successful reply's body: its rows, the "api_error" pair, or the
// parser's error.
Result<contracts::SearchResponse> readWebAPIReply(std::string_view body, std::string query);

// A node of the reply as a list: a list's elements, an object as a list of itself, else none.
std::vector<const json::Value*> toSlice(const json::Value* value);
// A node of the reply as text: a string's text, else empty.
std::string toString(const json::Value* value);

}  // namespace sondrel::engines
