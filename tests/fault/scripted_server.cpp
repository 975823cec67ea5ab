#include "fault/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "text/strings.h"

namespace sondrel::testing {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

// A key and self-signed certificate for 127.0.0.1, made once per test process.
struct Certificate {
  std::string keyPath;
  std::string certPath;
};

const Certificate& selfSigned() {
  static const Certificate kMade = [] {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("scripted_server_tls_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Certificate c{(dir / "key.pem").string(), (dir / "cert.pem").string()};
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        c.keyPath + " -out " + c.certPath + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
    return c;
  }();
  return kMade;
}

class Socket : public ScriptedConnection {
 public:
  explicit Socket(int fd) : fd_(fd) {}

  std::optional<std::string> readHead() override {
    std::size_t end;
    while ((end = buffered_.find(kHeadEnd)) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    std::string head = buffered_.substr(0, end);
    buffered_.erase(0, end + kHeadEnd.size());
    // The body is dropped so that the next request on the connection starts clean.
    std::size_t length = contentLength(head);
    while (buffered_.size() < length) {
      if (!fill()) return std::nullopt;
    }
    buffered_.erase(0, length);
    return head;
  }

  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const long n = send(bytes);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void waitForPeerClose() override {
    while (fill()) buffered_.clear();
  }

 protected:
  virtual long receive(char* into, std::size_t size) { return ::recv(fd_, into, size, 0); }
  virtual long send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  int fd_;

 private:
  static std::size_t contentLength(std::string_view head) {
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
         at = head.find("\r\n", at + 2)) {
      std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
      constexpr std::string_view kName = "content-length:";
      if (line.size() > kName.size() &&
          text::equalsIgnoreASCIICase(line.substr(0, kName.size()), kName)) {
        return std::strtoull(std::string(line.substr(kName.size())).c_str(), nullptr, 10);
      }
    }
    return 0;
  }

  bool fill() {
    char chunk[16384];
    const long n = receive(chunk, sizeof chunk);
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  std::string buffered_;
};

class TLSSocket final : public Socket {
 public:
  TLSSocket(int fd, SSL_CTX* context) : Socket(fd), ssl_(SSL_new(context)) { SSL_set_fd(ssl_, fd); }
  ~TLSSocket() override { SSL_free(ssl_); }

  bool handshake() { return SSL_accept(ssl_) == 1; }

 private:
  long receive(char* into, std::size_t size) override {
    return SSL_read(ssl_, into, static_cast<int>(size));
  }
  long send(std::string_view bytes) override {
    return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
  }

  SSL* ssl_;
};

}  // namespace

struct ScriptedServer::Impl {
  Script script;
  Transport transport;
  int listener = -1;
  unsigned short port = 0;
  SSL_CTX* tls = nullptr;
  std::thread acceptor;
  mutable std::mutex mutex;
  std::set<int> open;
  std::vector<std::thread> connections;
  std::atomic<std::size_t> requests{0};
  std::atomic<std::size_t> handshakes{0};
  std::atomic<bool> stopping{false};

  void acceptLoop() {
    for (;;) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mutex);
      if (stopping) {
        ::close(fd);
        return;
      }
      open.insert(fd);
      connections.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    if (transport == Transport::tls) {
      TLSSocket socket(fd, tls);
      if (socket.handshake()) {
        ++handshakes;
        run(socket);
      }
    } else {
      Socket socket(fd);
      run(socket);
    }
    std::lock_guard lock(mutex);
    open.erase(fd);
    ::close(fd);
  }

  void run(Socket& socket) {
    struct Counting final : ScriptedConnection {
      Socket& inner;
      std::atomic<std::size_t>& requests;
      Counting(Socket& s, std::atomic<std::size_t>& r) : inner(s), requests(r) {}
      std::optional<std::string> readHead() override {
        auto head = inner.readHead();
        if (head) ++requests;
        return head;
      }
      bool write(std::string_view bytes) override { return inner.write(bytes); }
      void waitForPeerClose() override { inner.waitForPeerClose(); }
    } counting(socket, requests);
    script(counting);
  }
};

ScriptedServer::ScriptedServer(Script script, Transport transport)
    : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->transport = transport;
  if (transport == Transport::tls) {
    const Certificate& certificate = selfSigned();
    impl_->tls = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(impl_->tls, certificate.certPath.c_str(), SSL_FILETYPE_PEM) !=
            1 ||
        SSL_CTX_use_PrivateKey_file(impl_->tls, certificate.keyPath.c_str(), SSL_FILETYPE_PEM) !=
            1) {
      throw std::runtime_error("cannot load the test certificate");
    }
  }
  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(impl_->listener, 128) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  impl_->port = ntohs(address.sin_port);
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    ::shutdown(impl_->listener, SHUT_RDWR);
    for (int fd : impl_->open) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->acceptor.join();
  ::close(impl_->listener);
  // No new connection threads start once the acceptor is gone.
  for (std::thread& connection : impl_->connections) connection.join();
  if (impl_->tls != nullptr) SSL_CTX_free(impl_->tls);
}

std::string ScriptedServer::baseURL() const {
  return std::string(impl_->transport == Transport::tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port);
}

std::size_t ScriptedServer::requestCount() const { return impl_->requests; }
std::size_t ScriptedServer::handshakes() const { return impl_->handshakes; }

namespace scripts {

Script silent() {
  return [](ScriptedConnection& c) {
    if (c.readHead()) c.waitForPeerClose();
  };
}

Script cutBody(std::size_t declared, std::size_t sent) {
  return [=](ScriptedConnection& c) {
    if (!c.readHead()) return;
    c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(declared) + "\r\n\r\n" + std::string(sent, ' '));
  };
}

Script endlessBody(std::atomic<std::size_t>& sent) {
  return [&sent](ScriptedConnection& c) {
    if (!c.readHead()) return;
    if (!c.write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n")) return;
    // Enough to show a missing cap without exhausting the machine when there is none.
    constexpr std::size_t kGiveUp = std::size_t{256} << 20;
    const std::string chunk(64 * 1024, '[');
    while (sent < kGiveUp && c.write(chunk)) sent += chunk.size();
  };
}

Script answer(std::function<std::string(std::string_view head)> respond) {
  return [respond = std::move(respond)](ScriptedConnection& c) {
    while (auto head = c.readHead()) {
      if (!c.write(respond(*head))) return;
    }
  };
}

std::string response(int status, std::string_view headers, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n" + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string_view target(std::string_view head) {
  const std::size_t start = head.find(' ') + 1;
  return head.substr(start, head.find(' ', start) - start);
}

}  // namespace scripts
}  // namespace sondrel::testing
