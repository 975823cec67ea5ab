/*
 * Appends single values to a JSON text and words the error for a value of the wrong type. The
 * writers return nothing, so writeList called with one of them returns nothing either and its
 * callers have no failure to check.
 */
#include "contracts/json_form.h"

#include "json/writer.h"

namespace sondrel::contracts {

namespace {

std::string describe(const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::null:
      return "null";
    case json::Value::Kind::boolean:
      return *v.getBool() ? "true" : "false";
    // A number kept as text is quoted the way it was sent: a query of 1.50 gives "invalid query:
    // expected a string, got the number 1.50".
    case json::Value::Kind::numberText:
      return "the number " + std::string(v.getNumberText()->text.view());
    case json::Value::Kind::integer:
    case json::Value::Kind::floatingPoint:
      return "a number";
    case json::Value::Kind::string:
      return "a string";
    case json::Value::Kind::array:
      return "an array";
    case json::Value::Kind::object:
      return "an object";
  }
  return "a value";
}

}  // namespace

void writeOptionalString(const std::optional<json::Text>& s, std::string& out) {
  if (s) {
    json::writeText(*s, out);
  } else {
    out += "null";
  }
}

void writeStringElement(const std::string& s, std::string& out) { json::writeString(s, out); }

void writeIntElement(std::int64_t i, std::string& out) { json::writeInt(i, out); }

Error typeError(std::string_view what, std::string_view expected, const json::Value& v) {
  std::string message = "invalid ";
  message.append(what).append(": expected ").append(expected).append(", got ");
  message += describe(v);
  return Error(std::move(message));
}

}  // namespace sondrel::contracts
