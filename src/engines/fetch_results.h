// The exchange of an engine whose outside service answers one GET with a list of results.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "contracts/main_result.h"
#include "contracts/search_response.h"
#include "engines/engine_response.h"
#include "net/http_client.h"

namespace sondrel::engines {

using ResultsParser = Result<std::vector<contracts::MainResult>> (*)(std::string_view body);

// GETs `url` and answers `query` with what `parse` reads from a successful body of `format`.
// A status outside 200..299 is `engine`'s upstream error; a successful body unfit to read
// fails as checkSuccessBody says; failures of the exchange and of `parse` are returned
// unchanged.
boost::asio::awaitable<Result<contracts::SearchResponse>> fetchResults(
    const net::HttpClient& client, std::string_view engine, std::string url,
    const std::string& query, BodyFormat format, ResultsParser parse);

}  // namespace sondrel::engines
