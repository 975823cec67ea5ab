// The URL helpers on arbitrary text: the host is a piece of the text without path, query,
// fragment or user information, the text shown in messages holds no user information, and
// results that differ only in the ASCII case of engine and title are repeats.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "contracts/main_result.h"
#include "search/merge.h"
#include "search/response.h"
#include "text/strings.h"
#include "text/url.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void checkHost(std::string_view url) {
  std::string_view host = sondrel::search::hostFromURL(url);
  if (host.empty()) return;
  require(host.data() >= url.data() && host.data() + host.size() <= url.data() + url.size());
  require(host.find_first_of("/?#@") == std::string_view::npos);
}

// The text that messages show: the URL with one piece cut out, and no user information left.
void checkUserInfo(std::string_view url) {
  const std::string shown = sondrel::text::withoutUserInfo(url);
  require(shown.size() <= url.size());
  std::size_t head = 0;
  while (head < shown.size() && shown[head] == url[head]) ++head;
  require(url.ends_with(std::string_view(shown).substr(head)));
  // A URL with a host keeps its host and loses its user information; any other text loses
  // every "@" that might end some.
  std::string storage;
  const auto read = sondrel::text::parseLenientURL(url, storage);
  if (read && !read->encoded_host().empty()) {
    std::string again;
    const auto reread = sondrel::text::parseLenientURL(shown, again);
    require(reread && !reread->has_userinfo() && reread->encoded_host() == read->encoded_host());
  } else {
    require(shown.find('@') == std::string::npos);
  }
}

// A result and its copy with engine and title in upper case are one result.
void checkRepeats(FuzzedDataProvider& in) {
  sondrel::contracts::MainResult result;
  result.engine = in.ConsumeRandomLengthString(32);
  result.title = in.ConsumeRandomLengthString(32);
  if (in.ConsumeBool()) result.url = in.ConsumeRemainingBytesAsString();
  sondrel::contracts::MainResult shouted = result;
  shouted.engine = sondrel::text::toUpperASCII(result.engine);
  shouted.title = sondrel::text::toUpperASCII(result.title);
  sondrel::contracts::SearchResponse response;
  response.results = {result, shouted};
  require(sondrel::search::mergeResponses({response}).results->size() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  checkHost(url);
  checkUserInfo(url);
  FuzzedDataProvider in(data, size);
  checkRepeats(in);
  return 0;
}
