// A headless chromium driven over its DevTools pipe (--remote-debugging-pipe): commands go in
// on the browser's descriptor 3 and replies and events come out on its descriptor 4, each a
// JSON message ended by a NUL byte. No socket and no package beyond the browser itself.
#pragma once

#include <sys/types.h>

#include <boost/json.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sondrel::testing {

class DevToolsPipe {
 public:
  // Starts `binary` headless with a fresh profile in `profileDir`, opens one page and attaches
  // to it. Throws when the browser cannot be started or does not answer.
  DevToolsPipe(const std::string& binary, const std::string& profileDir);
  ~DevToolsPipe();  // closes the browser and waits for it
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  // Sends a command to the page and returns its "result"; throws on an error reply or when
  // none comes within the time-out. Events that arrive meanwhile are kept for takeEvents.
  boost::json::object call(std::string_view method, boost::json::object params = {});

  // Runs `expression` in the page and returns its value, which must be JSON-serialisable.
  boost::json::value evaluate(std::string_view expression);

  // Waits for the page's event `method`, kept or still to come; throws after the time-out.
  boost::json::object waitForEvent(std::string_view method);

  // The page's events so far (method and params), and forgets them.
  std::vector<boost::json::object> takeEvents();

 private:
  boost::json::object send(std::string_view method, boost::json::object params,
                           const std::string& session);
  // The next message from the browser; throws after the time-out.
  boost::json::object readMessage();

  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  std::string pending_;  // bytes read after the last whole message
  std::int64_t nextId_ = 1;
  std::string session_;  // the attached page's
  std::vector<boost::json::object> events_;
  std::chrono::seconds timeout_{30};
};

// The path of a chromium binary on PATH, if there is one.
std::optional<std::string> findChromium();

}  // namespace sondrel::testing
