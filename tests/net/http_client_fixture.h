// Shared by the HTTP client tests: runs one exchange on a fresh event loop.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "net/http_client.h"
#include "support/run_coroutine.h"

namespace sondrel::net {

// The tests of the client run on both paths a plain http:// exchange may take.
inline std::string plainPathName(const ::testing::TestParamInfo<PlainHTTP>& path) {
  return path.param == PlainHTTP::own ? "Own" : "Curl";
}
#define SONDREL_ON_BOTH_PLAIN_PATHS(suite)                                                        \
  INSTANTIATE_TEST_SUITE_P(PlainPaths, suite, ::testing::Values(PlainHTTP::own, PlainHTTP::curl), \
                           plainPathName)

inline Result<HttpResponse> fetch(const HttpClient& client, HttpRequest request) {
  return testing::runCoroutine(client.fetch(std::move(request)));
}

}  // namespace sondrel::net
