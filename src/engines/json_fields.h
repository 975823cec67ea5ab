// Typed reading of a decoded JSON reply. A missing member, or one that holds null, reads as
// the empty value; a member of any other JSON type than the one asked for fails the
// decoding. Reading goes on after a failure (returning empty values) and the first failure
// is the one reported, so a decoder reads every member and checks once at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace sondrel::engines {

// The member `key` of `object`; nullptr when `object` is nullptr or lacks the key.
const json::Value* memberOf(const json::Object* object, std::string_view key);

class JsonFields {
 public:
  // Each `what` names the member in the failure message.
  std::string_view text(const json::Value* value, std::string_view what);
  const json::Object* object(const json::Value* value, std::string_view what);
  const json::Array* array(const json::Value* value, std::string_view what);
  // An array whose elements each make a result: at most contracts::kMaxResultsPerReply.
  const json::Array* resultArray(const json::Value* value, std::string_view what);
  // A whole number that fits in 64 bits.
  std::int64_t integer(const json::Value* value, std::string_view what);

  Result<void> status() const;

 private:
  void mismatch(std::string_view what, std::string_view expected);

  std::optional<Error> error_;
};

}  // namespace sondrel::engines
