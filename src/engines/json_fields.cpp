/*
 * Reads typed values out of decoded JSON while remembering a single error. Null passes through the
 * whole chain: memberOf on a null object gives null, and the readers turn null into an empty value
 * without an error, so nested members can be read with no checks in between. The error comes out
 * through status(), which leaves it in place.
 */
#include "engines/json_fields.h"

#include <charconv>
#include <string>

#include "contracts/main_result.h"

namespace sondrel::engines {

const json::Value* memberOf(const json::Object* object, std::string_view key) {
  return object ? object->find(key) : nullptr;
}

std::string_view JsonFields::text(const json::Value* value, std::string_view what) {
  if (!value || value->isNull()) return {};
  if (const json::Text* s = value->getString()) return *s;
  mismatch(what, "a string");
  return {};
}

const json::Object* JsonFields::object(const json::Value* value, std::string_view what) {
  if (!value || value->isNull()) return nullptr;
  if (const json::Object* o = value->getObject()) return o;
  mismatch(what, "an object");
  return nullptr;
}

const json::Array* JsonFields::array(const json::Value* value, std::string_view what) {
  if (!value || value->isNull()) return nullptr;
  if (const json::Array* a = value->getArray()) return a;
  mismatch(what, "an array");
  return nullptr;
}

// One element over the limit rejects the whole array; it isn't cut short.
const json::Array* JsonFields::resultArray(const json::Value* value, std::string_view what) {
  const json::Array* a = array(value, what);
  if (!a || a->size() <= contracts::kMaxResultsPerReply) return a;
  mismatch(what,
           "an array of at most " + std::to_string(contracts::kMaxResultsPerReply) + " results");
  return nullptr;
}

std::int64_t JsonFields::integer(const json::Value* value, std::string_view what) {
  if (!value || value->isNull()) return 0;
  if (const std::int64_t* i = value->getInt()) return *i;
  if (const json::NumberText* number = value->getNumberText()) {
    const std::string_view s = number->text;
    std::int64_t out = 0;
    // Parsing must reach the end of the text: "12" gives 12, while "1.5" stops at the dot and
    // "9223372036854775808" is out of range, so both are reported.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec == std::errc() && end == s.data() + s.size()) return out;
  }
  mismatch(what, "a whole number in 64 bits");
  return 0;
}

Result<void> JsonFields::status() const {
  if (error_) return fail(*error_);
  return {};
}

void JsonFields::mismatch(std::string_view what, std::string_view expected) {
  // The first error stays. For a member "title" read as text it is "json: title: expected a
  // string".
  if (error_) return;
  std::string message = "json: ";
  message.append(what).append(": expected ").append(expected);
  error_ = Error(std::move(message));
}

}  // namespace sondrel::engines
