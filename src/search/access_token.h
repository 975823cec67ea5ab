// The access token of a /search request, from its headers or its form.
#pragma once

#include <string_view>

#include "search/request_params.h"

namespace sondrel::search {

// The first source that gives a token wins: a "Bearer " Authorization header (even when the
// token after it is blank), X-Search-Token, X-Brave-Access-Token, then the form's `token`;
// empty when none does. The view points into `r` or `formToken`.
std::string_view parseAccessToken(const RawSearchRequest& r, std::string_view formToken);

}  // namespace sondrel::search
