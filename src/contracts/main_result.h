// One result row and its JSON codec. A result read from JSON keeps the whole object it was
// read from (`raw`) and is written back from it; a result built in memory is written in the
// fourteen-key typed form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace sondrel::contracts {

// The most results one reply may hold. A result takes about a hundred times the bytes of the
// shortest JSON that makes one ("{}"), so a reply at its size cap could otherwise take hundreds
// of megabytes; no service answers a page with anywhere near this many.
inline constexpr std::size_t kMaxResultsPerReply = 10'000;

// The texts of a result read from JSON borrow their bytes from what `raw` keeps alive; a copy of
// the result owns its own.
struct MainResult {
  // The object as read, with the document it belongs to; shared by copies, never changed after
  // reading.
  std::shared_ptr<const json::Object> raw;
  json::Text templateName;
  json::Text title;
  json::Text content;
  std::optional<json::Text> url;
  std::optional<json::Text> pubdate;
  json::Text engine;
  double score = 0;
  json::Text category;
  json::Text priority;
  std::optional<std::vector<std::int64_t>> positions;
  std::optional<std::vector<std::string>> engines;
  bool openGroup = false;
  bool closeGroup = false;
  // Absent (null) or the value; a result read from JSON shares it with `raw` rather than
  // holding a copy.
  std::shared_ptr<const json::Value> parsedURL;
};

// Appends the JSON form of `result` to `out`; on failure `out` is unchanged.
Result<void> marshalJSON(const MainResult& result, std::string& out);

// Reads one result from the JSON text of exactly one value (an object or null).
Result<MainResult> unmarshalJSON(std::string_view text);

// Fills a result from a value already read with numbers kept as text (an object or null), which
// lives in what `owner` keeps alive; the result shares it.
Result<MainResult> mainResultFromValue(const json::Value& value, std::shared_ptr<const void> owner);

}  // namespace sondrel::contracts
