// The plain-text error reply of the HTTP endpoints.
#pragma once

#include <boost/beast/http/status.hpp>
#include <string_view>

#include "net/http_server.h"

namespace sondrel::httpapi {

// `status`, "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff", and the message
// followed by a line feed.
net::ServerReply errorReply(boost::beast::http::status status, std::string_view message);

}  // namespace sondrel::httpapi
