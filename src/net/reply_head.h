// The head of a reply as it goes on the wire: status line, the handler's fields in their order,
// then the fields the server adds (Date, a plain-text Content-Type when a body names none,
// Content-Length, Connection when the version's default does not hold). Written into a
// buffer the connection reuses, so that a reply costs no field allocations and goes out in
// one write together with its body.
#pragma once

#include <string>
#include <string_view>

#include "net/http_server.h"

namespace sondrel::net {

// The reply goes out as HTTP/1.0 when `version` is 10, as HTTP/1.1 otherwise. The handler's
// fields must not include Date, Content-Length or Connection.
void writeReplyHead(const ServerReply& reply, unsigned version, bool keepAlive,
                    std::string_view date, std::string& out);

}  // namespace sondrel::net
