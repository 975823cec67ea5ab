// The URL helpers on arbitrary text: the host is a piece of the text without path, query,
// fragment or user information, and the dedup key ignores the ASCII case of engine and title.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "contracts/main_result.h"
#include "search/merge.h"
#include "search/response.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

std::string upperASCII(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void checkHost(std::string_view url) {
  std::string_view host = sondrel::search::hostFromURL(url);
  if (host.empty()) return;
  require(host.data() >= url.data() && host.data() + host.size() <= url.data() + url.size());
  require(host.find_first_of("/?#@") == std::string_view::npos);
}

void checkDedupKey(FuzzedDataProvider& in) {
  sondrel::contracts::MainResult result;
  result.engine = in.ConsumeRandomLengthString(32);
  result.title = in.ConsumeRandomLengthString(32);
  if (in.ConsumeBool()) result.url = in.ConsumeRemainingBytesAsString();
  const std::string key = sondrel::search::resultDedupKey(result);
  result.engine = upperASCII(result.engine);
  result.title = upperASCII(result.title);
  require(sondrel::search::resultDedupKey(result) == key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  checkHost(url);
  FuzzedDataProvider in(data, size);
  checkDedupKey(in);
  return 0;
}
