/*
 * Formats the status line, fields and closing blank line into the caller's string; the body is
 * only measured here, not appended.
 */
#include "net/reply_head.h"

#include <charconv>

namespace sondrel::net {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

void appendNumber(std::string& out, std::size_t n) {
  // Twenty digits hold the largest 64-bit value, 18446744073709551615, so to_chars cannot run out
  // of room.
  char digits[20];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), n).ptr;
  out.append(digits, end);
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

void writeReplyHead(const ServerReply& reply, unsigned version, bool keepAlive,
                    std::string_view date, std::string& out) {
  const bool http10 = version == 10;
  out.clear();
  out.append(http10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  appendNumber(out, reply.result_int());
  out.append(" ").append(reply.reason()).append("\r\n");
  for (const auto& field : reply) appendField(out, field.name_string(), field.value());
  appendField(out, "Date", date);
  if (!reply.body().empty() && reply.find(http::field::content_type) == reply.end()) {
    appendField(out, "Content-Type", kPlainText);
  }
  out.append("Content-Length: ");
  appendNumber(out, reply.body().size());
  out.append("\r\n");
  // HTTP/1.0 closes by default and 1.1 stays open, so only the two opposite cases need the field:
  // 1.1 with keepAlive sends none.
  if (http10 && keepAlive) appendField(out, "Connection", "keep-alive");
  if (!http10 && !keepAlive) appendField(out, "Connection", "close");
  out.append("\r\n");
}

}  // namespace sondrel::net
