/*
 * Checks that writeReplyHead produces, byte for byte, the head that Beast's own serializer prints
 * for the same reply, so no expected text is spelled out. Each case builds one reply and gives it
 * to both sides with the same version, keep-alive flag and date. libraryHead takes its reply by
 * value, so the fields it sets do not leak back.
 */
#include "net/reply_head.h"

#include <gtest/gtest.h>

#include <boost/beast/http/write.hpp>
#include <sstream>
#include <string>

namespace sondrel::net {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kDate = "Sun, 20 Dec 2026 05:27:10 GMT";

// What the library's own serializer writes once the server's fields are set on the reply.
std::string libraryHead(ServerReply reply, unsigned version, bool keepAlive) {
  reply.version(version == 10 ? 10 : 11);
  reply.set(http::field::date, kDate);
  if (!reply.body().empty() && reply.find(http::field::content_type) == reply.end()) {
    reply.set(http::field::content_type, "text/plain; charset=utf-8");
  }
  reply.content_length(reply.body().size());
  // Has to follow the version: Beast writes "Connection: close" for a closing 1.1 reply,
  // "keep-alive" for a 1.0 reply kept open, and no Connection field otherwise.
  reply.keep_alive(keepAlive);
  std::ostringstream out;
  out << reply.base();
  return out.str();
}

TEST(ReplyHeadTest, WritesTheBytesOfTheLibrarySerializer) {
  struct Case {
    const char* name;
    http::status status;
    const char* contentType;  // null: none
    std::string body;
    unsigned version;
    bool keepAlive;
  };
  const Case cases[] = {
      {"plain body, 1.1 kept alive", http::status::ok, nullptr, "OK", 11, true},
      {"typed body, 1.1 closing", http::status::not_found, "application/json", "{}", 11, false},
      {"1.0 kept alive", http::status::ok, "text/csv", "a,b\r\n", 10, true},
      {"1.0 closing", http::status::bad_request, nullptr, "bad", 10, false},
      {"empty body gets no type", http::status::no_content, nullptr, "", 11, true},
      {"request header fields too large", http::status::request_header_fields_too_large, nullptr,
       "431 Request Header Fields Too Large\n", 11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built as 1.1 even for the 1.0 cases, so the version in the head must come from the argument.
    ServerReply reply{c.status, 11};
    if (c.contentType) reply.set(http::field::content_type, c.contentType);
    reply.set("X-Extra", "one");
    // insert adds a second line of the same name where set would replace the first; both must be
    // written, in order.
    reply.insert("X-Extra", "two");
    reply.body() = c.body;
    std::string head;
    writeReplyHead(reply, c.version, c.keepAlive, kDate, head);
    EXPECT_EQ(head, libraryHead(reply, c.version, c.keepAlive));
  }
}

}  // namespace
}  // namespace sondrel::net
