// The result codec round trip: a result that reads must write, and reading what it wrote
// gives the same result, raw object and typed view alike, when the input was valid UTF-8;
// otherwise from the second read on (invalid bytes become U+FFFD once).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "contracts/main_result.h"
#include "utf8_input.h"

namespace {

using sondrel::contracts::MainResult;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// parsed_url is shared, so it is compared by value.
bool sameParsedURL(const MainResult& a, const MainResult& b) {
  if (!a.parsedURL || !b.parsedURL) return !a.parsedURL && !b.parsedURL;
  return *a.parsedURL == *b.parsedURL;
}

// A null result has no raw object and is written in the typed form, which reads back with one.
bool sameRaw(const MainResult& a, const MainResult& b) {
  if (!a.raw) return true;
  return b.raw && *a.raw == *b.raw;
}

bool sameResult(const MainResult& a, const MainResult& b) {
  return sameRaw(a, b) && a.templateName == b.templateName && a.title == b.title &&
         a.content == b.content && a.url == b.url && a.pubdate == b.pubdate &&
         a.engine == b.engine && sameBits(a.score, b.score) && a.category == b.category &&
         a.priority == b.priority && a.positions == b.positions && a.engines == b.engines &&
         a.openGroup == b.openGroup && a.closeGroup == b.closeGroup && sameParsedURL(a, b);
}

MainResult roundTrip(const MainResult& result) {
  std::string written;
  if (!sondrel::contracts::marshalJSON(result, written)) std::abort();
  auto read = sondrel::contracts::unmarshalJSON(written);
  if (!read) std::abort();
  return std::move(*read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto first = sondrel::contracts::unmarshalJSON(input);
  if (!first) return 0;
  const MainResult second = roundTrip(*first);
  if (sondrel::fuzz::validUTF8(input) && !sameResult(*first, second)) std::abort();
  if (!sameResult(second, roundTrip(second))) std::abort();
  return 0;
}
