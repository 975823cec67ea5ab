// The qwant engine's mode "web-lite": result rows read out of Qwant's lite HTML page.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "contracts/main_result.h"
#include "contracts/search_request.h"
#include "contracts/search_response.h"
#include "engines/settings.h"
#include "net/http_client.h"

namespace sondrel::engines {

boost::asio::awaitable<Result<contracts::SearchResponse>> searchWebLite(
    const net::HttpClient& client, const EngineSettings& settings,
    const contracts::SearchRequest& request);

// The rows of a lite result page: first the result articles of the usual layout, then,
// while fewer than 20 rows exist, the first outbound link of every article, list item and
// division that is neither the service's own, nor sponsored, nor navigation.
Result<std::vector<contracts::MainResult>> readLitePage(std::string html,
                                                        const EngineSettings& settings);

// Whether the link's host is `domain` or a name under it.
bool isQwantInternalURL(std::string_view text, std::string_view domain);
// Whether the link's host is `domain` or "www." `domain`, or the link is one of the
// service's own ad tools.
bool isKnownSponsoredURL(std::string_view text, std::string_view domain);
// Whether a link text names one of the service's own pages rather than a result.
bool isLikelyNavTitle(std::string_view text);

}  // namespace sondrel::engines
