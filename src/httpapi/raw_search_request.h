// What request parsing reads of an HTTP request.
#pragma once

#include "net/http_server.h"
#include "search/request_params.h"

namespace sondrel::httpapi {

// The method, Content-Type, query string, body and token headers of `r`; the views point
// into `r`.
search::RawSearchRequest rawSearchRequest(const net::ServerRequest& r);

}  // namespace sondrel::httpapi
