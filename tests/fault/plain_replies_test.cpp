// Replies as servers really frame them, and as they should not, read by both paths a plain
// http:// exchange may take: sondreld's own client must come to what curl comes to on every one
// (reading it itself, or leaving it to curl), and reuse a connection only where that is safe.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fault/scripted_server.h"
#include "net/http_client.h"
#include "support/run_coroutine.h"

namespace sondrel::net {
namespace {

using testing::ScriptedConnection;
using testing::ScriptedServer;

// `text` compressed with zlib's `windowBits`: 15 + 16 for gzip, 15 for zlib's own format,
// -15 for the raw stream.
std::string compressed(std::string_view text, int windowBits) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string chunked(std::string_view body, std::size_t size) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += size) {
    const std::string_view piece = body.substr(at, size);
    char length[20];
    std::snprintf(length, sizeof length, "%zx", piece.size());
    out.append(length).append(";ext=1\r\n").append(piece).append("\r\n");
  }
  return out + "0\r\nX-Trailer: t\r\n\r\n";
}

// Everything a caller can tell of an exchange.
std::string outcomeOf(const Result<HttpResponse>& response) {
  if (!response) return "failed: " + response.error().message();
  return "status " + std::to_string(response->status) + (response->truncated ? ", cut" : "") +
         (response->brokenOff ? ", broken off: " + response->brokenOff->message() : "") +
         ", body " + std::to_string(response->body.size()) + ": " + response->body;
}

Result<HttpResponse> fetchWith(PlainHTTP path, const std::string& url, std::size_t maxBody) {
  auto client = newHttpClient(std::chrono::seconds(5), path);
  HttpRequest request{.url = url, .maxBodyBytes = maxBody, .maxErrorBodyBytes = 64};
  return testing::runCoroutine(client->fetch(std::move(request)));
}

TEST(PlainRepliesTest, BothPathsReadEveryReplyAlike) {
  const std::string text = "a body worth compressing, a body worth compressing, " +
                           std::string(3000, 'z') + " and its end";
  struct Case {
    std::string name;
    std::string reply;  // everything the server writes before it closes
    std::size_t maxBody = 1 << 20;
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::vector<Case> cases = {
      {"length", ok + "Content-Length: 5\r\n\r\nhello"},
      {"length cut by the cap", ok + "Content-Length: 11\r\n\r\nhello world", 5},
      {"length with bytes beyond it", ok + "Content-Length: 5\r\n\r\nhello, and more"},
      {"chunks", ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked(text, 700)},
      {"chunks cut by the cap", ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked(text, 7), 100},
      {"chunks broken off",
       ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked(text, 700).substr(0, 900)},
      {"chunk size line without end",
       ok + "Transfer-Encoding: chunked\r\n\r\n5;" + std::string(300 * 1024, 'x')},
      {"chunks of bad size", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"},
      {"gzip", ok + "Content-Encoding: gzip\r\nContent-Length: " +
                   std::to_string(compressed(text, 31).size()) + "\r\n\r\n" + compressed(text, 31)},
      {"gzip in chunks", ok + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
                             chunked(compressed(text, 31), 10)},
      {"gzip cut by the cap",
       ok + "Content-Encoding: gzip\r\nContent-Length: " +
           std::to_string(compressed(text, 31).size()) + "\r\n\r\n" + compressed(text, 31),
       40},
      {"deflate", ok + "Content-Encoding: deflate\r\nContent-Length: " +
                      std::to_string(compressed(text, 15).size()) + "\r\n\r\n" +
                      compressed(text, 15)},
      {"raw deflate", ok + "Content-Encoding: deflate\r\nContent-Length: " +
                          std::to_string(compressed(text, -15).size()) + "\r\n\r\n" +
                          compressed(text, -15)},
      {"gzip that is not", ok + "Content-Encoding: gzip\r\nContent-Length: 9\r\n\r\nnot gzip!"},
      {"until the close", "HTTP/1.0 200 OK\r\n\r\nall of it"},
      {"interim reply first", "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok"},
      {"no body", "HTTP/1.1 204 No Content\r\n\r\n"},
      {"error status", "HTTP/1.1 503 Busy\r\nContent-Length: 200\r\n\r\n" + std::string(200, 'e')},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok"},
      {"folded header", ok + "X-A: one\r\n two\r\nContent-Length: 2\r\n\r\nok"},
      {"two lengths", ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nok!"},
      {"not a status line", "HTTP/1.1 abc\r\nContent-Length: 2\r\n\r\nok"},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n"},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-Len"},
      {"nothing", ""},
      {"head too long", ok + "X-Long: " + std::string(200 * 1024, 'h') + "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](ScriptedConnection& connection) {
      if (connection.readHead()) connection.write(c.reply);
    });
    const std::string url = server.baseURL() + "/r";
    const std::string ownOutcome = outcomeOf(fetchWith(PlainHTTP::own, url, c.maxBody));
    EXPECT_EQ(ownOutcome, outcomeOf(fetchWith(PlainHTTP::curl, url, c.maxBody)));
  }
}

// A body that trickles in, a byte at a time, ends with the exchange's time-out like one that
// never comes: each read resumes the exchange, and none may outlast the deadline.
TEST(PlainRepliesTest, ATricklingBodyEndsAtTheTimeOut) {
  for (PlainHTTP path : {PlainHTTP::own, PlainHTTP::curl}) {
    ScriptedServer server([](ScriptedConnection& connection) {
      if (!connection.readHead()) return;
      if (!connection.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n")) return;
      // Now a byte at a time, now a burst: the time-out may come as a read has just completed.
      const std::string burst(64 * 1024, 'x');
      for (int i = 0; i < 4000; ++i) {
        if (!connection.write(i % 2 == 0 ? std::string_view("x") : std::string_view(burst))) return;
        std::this_thread::sleep_for(std::chrono::microseconds(250));
      }
    });
    auto client = newHttpClient(std::chrono::milliseconds(300), path);
    const std::string url = server.baseURL() + "/slow";
    const auto begin = std::chrono::steady_clock::now();
    auto response = testing::runCoroutine(client->fetch({.url = url}));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    EXPECT_EQ(outcomeOf(response), "failed: GET \"" + url + "\" failed: timeout was reached");
  }
}

// A kept connection that the server has closed in the meantime costs nothing but a new one:
// the request goes out again on it, once.
TEST(PlainRepliesTest, AKeptConnectionTheServerClosedIsReplacedOnce) {
  for (PlainHTTP path : {PlainHTTP::own, PlainHTTP::curl}) {
    ScriptedServer server([](ScriptedConnection& connection) {
      if (connection.readHead()) connection.write(testing::scripts::response(200, "", "first"));
      // Closed once answered, though the reply said nothing of it.
    });
    auto client = newHttpClient(std::chrono::seconds(5), path);
    const std::string url = server.baseURL() + "/k";
    auto twice = [&]() -> boost::asio::awaitable<std::string> {
      std::string seen;
      for (int i = 0; i < 2; ++i) {
        HttpRequest request{.url = url};
        auto response = co_await client->fetch(std::move(request));
        seen += outcomeOf(response) + "|";
        // The close reaches this side before the next request goes out.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      co_return seen;
    };
    EXPECT_EQ(testing::runCoroutine(twice()),
              "status 200, body 5: first|status 200, body 5: first|");
    EXPECT_EQ(server.requestCount(), 2u);
  }
}

}  // namespace
}  // namespace sondrel::net
