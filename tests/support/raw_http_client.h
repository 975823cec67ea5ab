// A blocking HTTP/1.1 client for tests that need exact control over the bytes sent: raw
// requests, pipelining, partial header blocks, clients that disappear. Every read gives up
// after a few seconds, so a failing test reports instead of hanging.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace sondrel::testing {

using TestResponse = boost::beast::http::response<boost::beast::http::string_body>;

class RawHttpClient {
 public:
  explicit RawHttpClient(unsigned short port);  // connects to 127.0.0.1; throws on failure
  ~RawHttpClient();
  RawHttpClient(const RawHttpClient&) = delete;
  RawHttpClient& operator=(const RawHttpClient&) = delete;

  // Sends all of `bytes`; false when the connection refuses them.
  bool send(std::string_view bytes);
  // The next response, or nothing when the connection ends or stays silent first. A reply
  // to HEAD carries no body, which the parser must be told.
  std::optional<TestResponse> read(bool replyToHead = false);
  // Reads and drops everything until the server closes; false when it stays open.
  bool waitForClose();
  void close();

 private:
  bool receive();

  int fd_ = -1;
  std::string pending_;
  bool ended_ = false;
};

// One request on a fresh connection and its response.
std::optional<TestResponse> exchange(unsigned short port, std::string_view request);

}  // namespace sondrel::testing
