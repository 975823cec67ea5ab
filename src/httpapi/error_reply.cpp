/*
 * Builds the error reply by hand as HTTP/1.1, reserving one byte beyond the message so that the
 * line feed needs no second allocation.
 */
#include "httpapi/error_reply.h"

namespace sondrel::httpapi {

net::ServerReply errorReply(boost::beast::http::status status, std::string_view message) {
  namespace http = boost::beast::http;
  net::ServerReply reply{status, 11};
  reply.set(http::field::content_type, "text/plain; charset=utf-8");
  reply.set("X-Content-Type-Options", "nosniff");
  reply.body().reserve(message.size() + 1);
  reply.body().append(message).append("\n");
  return reply;
}

}  // namespace sondrel::httpapi
