// An outside service that misbehaves on purpose: a listener on 127.0.0.1 (port 0) that runs
// the test's script on every connection, each on a thread of its own, over the raw socket or
// over TLS with a self-signed certificate. For faults that a well-formed mock cannot show:
// silence, bodies cut short or without end, broken TLS.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sondrel::testing {

class ScriptedConnection {
 public:
  virtual ~ScriptedConnection() = default;
  // The request line and headers, without the blank line; nothing when the peer leaves first.
  virtual std::optional<std::string> readHead() = 0;
  // False once the peer is gone.
  virtual bool write(std::string_view bytes) = 0;
  // Blocks until the peer closes (or the server shuts down).
  virtual void waitForPeerClose() = 0;
};

using Script = std::function<void(ScriptedConnection&)>;

class ScriptedServer {
 public:
  enum class Transport { plain, tls };

  explicit ScriptedServer(Script script, Transport transport = Transport::plain);
  ~ScriptedServer();  // ends every connection, then joins their threads
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // "http://127.0.0.1:PORT", or https for TLS.
  std::string baseURL() const;
  // Heads read by scripts so far.
  std::size_t requestCount() const;
  // TLS handshakes that completed.
  std::size_t handshakes() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Scripts for the usual faults.
namespace scripts {
// Reads the request and never answers.
Script silent();
// Announces a body of `declared` bytes, sends `sent` of them, then closes.
Script cutBody(std::size_t declared, std::size_t sent);
// A 200 without length whose body does not end (the script gives up after 256 MiB); `sent`
// counts the bytes written before the peer stopped reading and closed.
Script endlessBody(std::atomic<std::size_t>& sent);
// Answers every request on the connection with the bytes that `respond` makes of its head.
Script answer(std::function<std::string(std::string_view head)> respond);
// A whole HTTP/1.1 response with Content-Length.
std::string response(int status, std::string_view headers, std::string_view body);
// The request target of a head.
std::string_view target(std::string_view head);
}  // namespace scripts

}  // namespace sondrel::testing
