// An HTTP/1.1 server on 127.0.0.1 (port 0) for tests: it records every request it receives
// and answers what the test says. It runs on a thread of its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sondrel::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string path() const;   // target before "?"
  std::string query() const;  // target after "?", or ""
  // First value of the header, names compared in any case.
  std::optional<std::string> header(std::string_view name) const;
};

// How a reply's body ends: whole, or broken off after `body` though the head announces more.
enum class BodyEnd {
  whole,
  close,  // the connection is closed
  reset,  // the connection is reset
};

struct MockReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};  // Content-Length is added
  std::string body{};
  std::chrono::milliseconds delay{0};  // wait before answering
  bool dropConnection = false;         // close without answering
  bool hold = false;                   // never answer; keep the connection open
  BodyEnd bodyEnd = BodyEnd::whole;
};

class MockHttpServer {
 public:
  MockHttpServer();  // listening when the constructor returns
  ~MockHttpServer();
  MockHttpServer(const MockHttpServer&) = delete;
  MockHttpServer& operator=(const MockHttpServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string baseURL() const;
  unsigned short port() const;

  // Every request gets this reply (default: 200 with an empty body).
  void setReply(MockReply reply);
  // Or a reply computed per request (runs on the server's thread).
  void setHandler(std::function<MockReply(const RecordedRequest&)> handler);

  std::vector<RecordedRequest> requests() const;
  // Connections accepted so far (shows whether a client reused one).
  std::size_t connectionCount() const;
  // Blocks until `n` requests have arrived or the time-out passes; returns whether they did.
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;
  // Blocks until a connection on which a request arrived has been closed by the client.
  bool waitForClientClose(std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sondrel::testing
