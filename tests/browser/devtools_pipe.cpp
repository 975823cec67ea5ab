#include "browser/devtools_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace sondrel::testing {
namespace {

namespace json = boost::json;

// A pipe whose two ends sit above the descriptors the child gets, so that moving them into
// place never lands one on top of the other.
std::pair<int, int> highPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::pair<int, int> high{::fcntl(fds[0], F_DUPFD_CLOEXEC, 10),
                           ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10)};
  ::close(fds[0]);
  ::close(fds[1]);
  return high;
}

}  // namespace

DevToolsPipe::DevToolsPipe(const std::string& binary, const std::string& profileDir) {
  const auto [commandsIn, commandsOut] = highPipe();
  const auto [repliesIn, repliesOut] = highPipe();
  // Root in a container has no sandbox to enter; the page is ours and served on loopback.
  std::vector<std::string> args = {binary,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-dev-shm-usage",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-extensions",
                                   "--disable-background-networking",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + profileDir,
                                   "about:blank"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, commandsIn, 3);
  posix_spawn_file_actions_adddup2(&actions, repliesOut, 4);
  // The browser's own chatter (D-Bus, GPU) is not the test's.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(commandsIn);
  ::close(repliesOut);
  toBrowser_ = commandsOut;
  fromBrowser_ = repliesIn;
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + binary);
  }

  const json::object target = send("Target.createTarget", {{"url", "about:blank"}}, "");
  const json::object attached =
      send("Target.attachToTarget", {{"targetId", target.at("targetId")}, {"flatten", true}}, "");
  session_ = json::value_to<std::string>(attached.at("sessionId"));
  call("Page.enable");
  call("Runtime.enable");
  call("Log.enable");
}

DevToolsPipe::~DevToolsPipe() {
  if (pid_ > 0) {
    try {
      send("Browser.close", {}, "");
    } catch (const std::exception&) {
      ::kill(pid_, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (toBrowser_ >= 0) ::close(toBrowser_);
  if (fromBrowser_ >= 0) ::close(fromBrowser_);
}

json::object DevToolsPipe::call(std::string_view method, json::object params) {
  return send(method, std::move(params), session_);
}

json::value DevToolsPipe::evaluate(std::string_view expression) {
  const json::object result =
      call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
  if (const auto* thrown = result.if_contains("exceptionDetails")) {
    throw std::runtime_error("the page threw: " + json::serialize(*thrown));
  }
  const json::object& value = result.at("result").as_object();
  const json::value* v = value.if_contains("value");
  return v ? *v : json::value();
}

json::object DevToolsPipe::waitForEvent(std::string_view method) {
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (it->at("method").as_string() == method) {
      json::object event = std::move(*it);
      events_.erase(it);
      return event;
    }
  }
  for (;;) {
    json::object message = readMessage();
    if (message.contains("id")) continue;  // a late reply
    if (message.at("method").as_string() == method) return message;
    events_.push_back(std::move(message));
  }
}

std::vector<json::object> DevToolsPipe::takeEvents() { return std::exchange(events_, {}); }

json::object DevToolsPipe::send(std::string_view method, json::object params,
                                const std::string& session) {
  const std::int64_t id = nextId_++;
  json::object command{{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) command["sessionId"] = session;
  std::string wire = json::serialize(command);
  wire.push_back('\0');
  for (std::size_t sent = 0; sent < wire.size();) {
    const ssize_t n = ::write(toBrowser_, wire.data() + sent, wire.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the browser stopped reading");
    sent += static_cast<std::size_t>(n);
  }
  for (;;) {
    json::object message = readMessage();
    const json::value* replyId = message.if_contains("id");
    if (replyId == nullptr) {
      events_.push_back(std::move(message));
      continue;
    }
    if (replyId->to_number<std::int64_t>() != id) continue;
    if (const auto* error = message.if_contains("error")) {
      throw std::runtime_error(std::string(method) + " failed: " + json::serialize(*error));
    }
    return std::move(message.at("result").as_object());
  }
}

json::object DevToolsPipe::readMessage() {
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  for (;;) {
    if (const auto end = pending_.find('\0'); end != std::string::npos) {
      json::value message = json::parse(std::string_view(pending_).substr(0, end));
      pending_.erase(0, end + 1);
      return std::move(message.as_object());
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd{.fd = fromBrowser_, .events = POLLIN, .revents = 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) == 0) {
      throw std::runtime_error("the browser did not answer in time");
    }
    char buf[65536];
    const ssize_t n = ::read(fromBrowser_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the browser closed its pipe");
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> findChromium() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::string_view dir = dirs.substr(0, dirs.find(':'));
    dirs.remove_prefix(std::min(dirs.size(), dir.size() + 1));
    const std::filesystem::path candidate = std::filesystem::path(dir) / "chromium";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

}  // namespace sondrel::testing
