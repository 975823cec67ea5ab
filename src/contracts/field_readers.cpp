#include "contracts/field_readers.h"

#include <cmath>

#include "json/number.h"

namespace sondrel::contracts {

namespace {

std::optional<std::int64_t> toInt(const json::Value& v) {
  if (const auto* text = v.getNumberText()) return json::parseInt64(text->text);
  if (const auto* i = v.getInt()) return *i;
  if (const auto* d = v.getDouble()) {
    // Outside this range (and for NaN) the conversion is undefined: the list is not found.
    if (!(*d >= -9223372036854775808.0 && *d < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

// Each element of the array `v` made from what `read` finds in it (an optional or a pointer);
// not found when `v` is no array or `read` finds nothing in one of its elements.
template <class T, class Read>
std::optional<std::vector<T>> sliceOf(const json::Value* v, Read read) {
  const json::Array* array = v ? v->getArray() : nullptr;
  if (!array) return std::nullopt;
  std::vector<T> list;
  list.reserve(array->size());
  for (const json::Value& element : *array) {
    const auto item = read(element);
    if (!item) return std::nullopt;
    list.emplace_back(*item);
  }
  return list;
}

}  // namespace

json::Text stringOrEmpty(const json::Value* v) {
  const json::Text* s = v ? v->getString() : nullptr;
  return s ? json::Text::borrow(*s, s->form()) : json::Text();
}

std::optional<json::Text> stringOrNullable(const json::Value* v) {
  const json::Text* s = v ? v->getString() : nullptr;
  if (!s) return std::nullopt;
  return json::Text::borrow(*s, s->form());
}

double floatOrZero(const json::Value* v) {
  if (!v) return 0;
  if (const auto* text = v->getNumberText()) return json::parseDouble(text->text).value_or(0);
  if (const auto* i = v->getInt()) return static_cast<double>(*i);
  if (const auto* d = v->getDouble()) return *d;
  return 0;
}

std::optional<std::vector<std::string>> sliceOfStrings(const json::Value* v) {
  return sliceOf<std::string>(v, [](const json::Value& element) { return element.getString(); });
}

std::optional<std::vector<std::int64_t>> sliceOfInts(const json::Value* v) {
  return sliceOf<std::int64_t>(v, toInt);
}

std::optional<bool> boolOrFalse(const json::Value* v) {
  const bool* b = v ? v->getBool() : nullptr;
  if (!b) return std::nullopt;
  return *b;
}

}  // namespace sondrel::contracts
