// Shared by the HTTP client tests: runs one exchange on a fresh event loop.
#pragma once

#include <utility>

#include "net/http_client.h"
#include "support/run_coroutine.h"

namespace sondrel::net {

inline Result<HttpResponse> fetch(const HttpClient& client, HttpRequest request) {
  return testing::runCoroutine(client.fetch(std::move(request)));
}

}  // namespace sondrel::net
