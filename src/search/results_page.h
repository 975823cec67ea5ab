// The pages people see in a browser: the search form and the results of a search, rendered
// here in full, with no script and nothing loaded from elsewhere. Every text from an engine
// is escaped, and only http and https URLs become links.
#pragma once

#include <string_view>

#include "contracts/search_request.h"
#include "contracts/search_response.h"
#include "search/response.h"

namespace sondrel::search {

// The search form alone, for "/".
RenderedResponse renderSearchPage();

// The results of `request` as a page: the form again (filled in), answers, corrections, the
// results, suggestions, the engines that did not answer, and links to the pages around it.
RenderedResponse renderResultsPage(const contracts::SearchRequest& request,
                                   const contracts::SearchResponse& resp);

// The Content-Security-Policy of both pages: nothing but their own inline style and a form
// that submits to this server.
std::string_view pageSecurityPolicy();

// Whether `url` may become a link: it starts with "http://" or "https://", in any case.
bool isWebLink(std::string_view url);

}  // namespace sondrel::search
