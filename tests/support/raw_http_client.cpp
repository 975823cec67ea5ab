/*
 * Talks to a server on loopback over a plain socket, so that a test decides the exact bytes sent.
 * Incoming bytes gather in pending_, from which read() cuts one reply at a time and leaves the
 * rest for the next call. ended_ notes that the peer has closed or reset the connection.
 */
#include "support/raw_http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http/field.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace sondrel::testing {
namespace {

// Limits each wait for data, not a whole reply.
constexpr int kReadTimeoutMs = 5000;

}  // namespace

RawHttpClient::RawHttpClient(unsigned short port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Saved first because close() may change errno. The destructor does not run after a throw
    // here, so the descriptor is closed by hand.
    const int error = errno;
    ::close(fd_);
    throw std::runtime_error(std::string("connect: ") + std::strerror(error));
  }
}

RawHttpClient::~RawHttpClient() { close(); }

void RawHttpClient::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close harmless, such as the destructor's after an explicit one.
  fd_ = -1;
}

bool RawHttpClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process. A partial send continues with the remaining bytes.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawHttpClient::receive() {
  if (ended_) return false;
  pollfd ready{fd_, POLLIN, 0};
  // A time-out leaves ended_ false, which lets waitForClose() tell silence from a close.
  if (::poll(&ready, 1, kReadTimeoutMs) <= 0) return false;
  char chunk[16384];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    ended_ = true;  // closed or reset
    return false;
  }
  pending_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// A small reader of its own: the server under test always frames its replies with
// Content-Length, and a strict reader shows a malformed status line or field as a failure.
std::optional<TestResponse> RawHttpClient::read(bool replyToHead) {
  std::size_t headerEnd;
  while ((headerEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!receive()) return std::nullopt;
  }
  std::istringstream header(pending_.substr(0, headerEnd));
  pending_.erase(0, headerEnd + 4);

  TestResponse reply;
  std::string line;
  std::getline(header, line);
  unsigned major = 0, minor = 0, status = 0;
  if (std::sscanf(line.c_str(), "HTTP/%u.%u %u", &major, &minor, &status) != 3) {
    return std::nullopt;
  }
  // The version is stored as one number: HTTP/1.1 becomes 11.
  reply.version(major * 10 + minor);
  reply.result(status);
  while (std::getline(header, line)) {
    // getline cuts at "\n" and leaves the "\r", except on the last field, whose line end was cut
    // off with the head.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    const auto value = line.find_first_not_of(" \t", colon + 1);
    reply.insert(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
  }

  // These replies have no body even if they give a length; waiting for one would run into the
  // time-out.
  if (replyToHead || status / 100 == 1 || status == 204 || status == 304) return reply;
  const auto length = reply.find(boost::beast::http::field::content_length);
  if (length == reply.end()) {
    // Without a length the body runs until the connection ends or falls silent.
    while (receive()) {
    }
    reply.body() = std::exchange(pending_, {});
    return reply;
  }
  const std::size_t size = std::stoull(std::string(length->value()));
  while (pending_.size() < size) {
    if (!receive()) return std::nullopt;
  }
  reply.body() = pending_.substr(0, size);
  // Bytes beyond the body belong to the next reply on the connection.
  pending_.erase(0, size);
  return reply;
}

// Throws away whatever still arrives and returns false if the peer goes quiet without closing.
bool RawHttpClient::waitForClose() {
  while (receive()) pending_.clear();
  return ended_;
}

std::optional<TestResponse> exchange(unsigned short port, std::string_view request) {
  RawHttpClient client(port);
  if (!client.send(request)) return std::nullopt;
  return client.read();
}

}  // namespace sondrel::testing
