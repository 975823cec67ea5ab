#include "contracts/search_response.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "contracts/json_form.h"
#include "json/number.h"
#include "json/reader.h"
#include "json/writer.h"
#include "text/strings.h"

namespace sondrel::contracts {

namespace {

// The member for `key`: an exact match, else the first whose key matches ignoring case.
json::Value* member(json::Object& object, std::string_view key) {
  if (json::Value* exact = object.find(key)) return exact;
  for (const auto& [name, value] : object) {
    if (text::equalsIgnoreASCIICase(name, key)) return object.find(name);
  }
  return nullptr;
}

// The name of a member or list element in messages ("query", "results[3]"): spelled out only
// when a message needs it, since nearly every read succeeds.
class FieldName {
 public:
  FieldName(std::string_view key) : key_(key) {}
  // Element `index` of `list`, which outlives this name.
  FieldName(const FieldName& list, std::size_t index) : list_(&list), index_(index) {}

  std::string text() const {
    if (!list_) return std::string(key_);
    return list_->text().append("[").append(std::to_string(index_)).append("]");
  }

 private:
  const FieldName* list_ = nullptr;
  std::string_view key_;
  std::size_t index_ = 0;
};

// Applies `readElement(value, name)` to each element of an array member of at most `most`
// elements; a missing member or null leaves the list absent.
template <class T, class ReadElement>
Result<void> readList(json::Value* v, std::string_view key, std::optional<std::vector<T>>& list,
                      ReadElement readElement, std::size_t most) {
  if (!v || v->isNull()) return {};
  json::Array* array = v->getArray();
  if (!array) return fail(typeError(key, "an array", *v));
  if (array->size() > most) {
    return fail("invalid " + std::string(key) + ": expected at most " + std::to_string(most) +
                " elements, got " + std::to_string(array->size()));
  }
  list.emplace();
  list->reserve(array->size());
  const FieldName listName(key);
  for (std::size_t i = 0; i < array->size(); ++i) {
    Result<T> element = readElement((*array)[i], FieldName(listName, i));
    if (!element) return fail(element.error());
    list->push_back(std::move(*element));
  }
  return {};
}

Result<std::string> readString(json::Value& v, const FieldName& name) {
  if (v.isNull()) return std::string();
  const json::Text* s = v.getString();
  if (!s) return fail(typeError(name.text(), "a string", v));
  return std::string(s->view());
}

// Answers and infoboxes hold their numbers as floats; a number beyond the float range is an
// error. Walks the tree with an explicit stack, since its depth is the input's.
Result<void> numbersToFloat(json::Value& root, const FieldName& name) {
  std::vector<json::Value*> pending{&root};
  while (!pending.empty()) {
    json::Value* v = pending.back();
    pending.pop_back();
    if (const json::NumberText* text = v->getNumberText()) {
      const std::optional<double> d = json::parseDouble(text->text);
      if (!d || !std::isfinite(*d)) {
        return fail("invalid " + name.text() +
                    ": number out of range: " + std::string(text->text.view()));
      }
      *v = json::Value(*d);
    } else if (json::Array* array = v->getArray()) {
      for (json::Value& element : *array) pending.push_back(&element);
    } else if (json::Object* object = v->getObject()) {
      object->forEachValue([&](json::Value& value) { pending.push_back(&value); });
    }
  }
  return {};
}

// The document that the values read belong to; what is read from them shares it.
using Owner = std::shared_ptr<const json::Document>;

Result<JsonObjectRef> readObjectElement(json::Value& v, const FieldName& name, const Owner& owner) {
  if (v.isNull()) return JsonObjectRef();
  if (!v.getObject()) return fail(typeError(name.text(), "an object or null", v));
  if (auto converted = numbersToFloat(v, name); !converted) return fail(converted.error());
  return JsonObjectRef(owner, v.getObject());
}

Result<MainResult> readResultElement(json::Value& v, const FieldName& name, const Owner& owner) {
  // One returned object, so that the result is built in place rather than moved out.
  auto result = mainResultFromValue(v, owner);
  if (!result) result = fail(result.error().wrap(name.text()));
  return result;
}

// A pair is an array of strings; missing elements give "", further ones are ignored.
Result<UnresponsiveEngine> readUnresponsiveElement(json::Value& v, const FieldName& name) {
  if (v.isNull()) return UnresponsiveEngine();
  json::Array* array = v.getArray();
  if (!array) return fail(typeError(name.text(), "an array of strings", v));
  std::string parts[2];
  for (std::size_t i = 0; i < 2 && i < array->size(); ++i) {
    auto part = readString((*array)[i], FieldName(name, i));
    if (!part) return fail(part.error());
    parts[i] = std::move(*part);
  }
  return UnresponsiveEngine{std::move(parts[0]), std::move(parts[1])};
}

Result<std::int64_t> readCount(json::Value* v, std::string_view key) {
  if (!v || v->isNull()) return 0;
  const json::NumberText* text = v->getNumberText();
  const std::optional<std::int64_t> count = text ? json::parseInt64(text->text) : std::nullopt;
  if (!count) return fail(typeError(key, "a 64-bit integer", *v));
  return *count;
}

Result<void> readFields(json::Object& object, const Owner& owner, SearchResponse& response) {
  if (json::Value* query = member(object, "query")) {
    auto text = readString(*query, FieldName("query"));
    if (!text) return fail(text.error());
    response.query = std::move(*text);
  }
  auto count = readCount(member(object, "number_of_results"), "number_of_results");
  if (!count) return fail(count.error());
  response.numberOfResults = *count;
  Result<void> ok;
  const auto list = [&](std::string_view key, auto& field, auto readElement,
                        std::size_t most = std::numeric_limits<std::size_t>::max()) {
    if (ok) ok = readList(member(object, key), key, field, readElement, most);
  };
  const auto shared = [&owner](auto readElement) {
    return [&owner, readElement](json::Value& v, const FieldName& name) {
      return readElement(v, name, owner);
    };
  };
  list("results", response.results, shared(readResultElement), kMaxResultsPerReply);
  list("answers", response.answers, shared(readObjectElement));
  list("corrections", response.corrections, readString);
  list("infoboxes", response.infoboxes, shared(readObjectElement));
  list("suggestions", response.suggestions, readString);
  list("unresponsive_engines", response.unresponsiveEngines, readUnresponsiveElement);
  return ok;
}

Result<void> writeResult(const MainResult& result, std::string& out) {
  return marshalJSON(result, out);
}

Result<void> writeObjectRef(const JsonObjectRef& object, std::string& out) {
  if (!object) {
    out += "null";
    return {};
  }
  return json::write(*object, out);
}

void writeUnresponsive(const UnresponsiveEngine& engine, std::string& out) {
  out += '[';
  json::writeString(engine.name, out);
  out += ',';
  json::writeString(engine.reason, out);
  out += ']';
}

// About the size of the JSON of `response`, a little more in the common case, so that it is
// written into one allocation: the texts of each result and what its other members, written
// from the object read, usually add; a size per answer and infobox, which are not walked. At
// most 1 MiB: a reply of many empty elements must not make room for what it will not fill.
std::size_t estimatedJSONSize(const SearchResponse& response) {
  constexpr std::size_t kMaxEstimate = std::size_t{1} << 20;
  constexpr std::size_t kPerResult = 320;
  constexpr std::size_t kPerObject = 1024;
  constexpr std::size_t kPerListElement = 8;
  std::size_t size = 256 + response.query.size();
  if (response.results) {
    for (const MainResult& r : *response.results) {
      size += kPerResult + r.title.size() + r.content.size() + r.engine.size() + r.category.size() +
              r.templateName.size() + (r.pubdate ? r.pubdate->size() : 0) +
              2 * (r.url ? r.url->size() : 0);
      if (r.engines) {
        for (const std::string& engine : *r.engines) size += engine.size() + kPerListElement;
      }
    }
  }
  const auto objects = [](const auto& list) { return list ? list->size() * kPerObject : 0; };
  const auto strings = [](const auto& list) {
    std::size_t total = 0;
    if (list) {
      for (const std::string& s : *list) total += s.size() + kPerListElement;
    }
    return total;
  };
  size += objects(response.answers) + objects(response.infoboxes) + strings(response.corrections) +
          strings(response.suggestions);
  if (response.unresponsiveEngines) {
    for (const auto& engine : *response.unresponsiveEngines) {
      size += engine.name.size() + engine.reason.size() + kPerListElement;
    }
  }
  return std::min(size + size / 8, kMaxEstimate);
}

Result<void> writeResponse(const SearchResponse& response, std::string& out) {
  out += R"({"query":)";
  json::writeString(response.query, out);
  out += R"(,"number_of_results":)";
  json::writeInt(response.numberOfResults, out);
  out += R"(,"results":)";
  if (auto w = writeList(response.results, out, writeResult); !w) return fail(std::move(w.error()));
  out += R"(,"answers":)";
  if (auto w = writeList(response.answers, out, writeObjectRef); !w)
    return fail(std::move(w.error()));
  out += R"(,"corrections":)";
  writeList(response.corrections, out, writeStringElement);
  out += R"(,"infoboxes":)";
  if (auto w = writeList(response.infoboxes, out, writeObjectRef); !w)
    return fail(std::move(w.error()));
  out += R"(,"suggestions":)";
  writeList(response.suggestions, out, writeStringElement);
  out += R"(,"unresponsive_engines":)";
  writeList(response.unresponsiveEngines, out, writeUnresponsive);
  out += '}';
  return {};
}

}  // namespace

SearchResponse emptyResponse(std::string query) {
  SearchResponse response;
  response.query = std::move(query);
  response.results.emplace();
  response.answers.emplace();
  response.corrections.emplace();
  response.infoboxes.emplace();
  response.suggestions.emplace();
  response.unresponsiveEngines.emplace();
  return response;
}

namespace {

Result<SearchResponse> responseFrom(Result<json::Document> read) {
  if (!read) return fail(read.error());
  SearchResponse response;
  const auto document = std::make_shared<json::Document>(std::move(*read));
  json::Value& value = document->value;
  if (value.isNull()) return response;
  json::Object* object = value.getObject();
  if (!object) return fail(typeError("response", "an object", value));
  if (auto fields = readFields(*object, document, response); !fields) return fail(fields.error());
  return response;
}

}  // namespace

Result<SearchResponse> readSearchResponse(std::string_view body) {
  return responseFrom(json::readPrefix(body, json::NumberMode::keepText));
}

Result<SearchResponse> readSearchResponseInPlace(std::string body) {
  return responseFrom(json::readPrefixInPlace(std::move(body), json::NumberMode::keepText));
}

Result<void> writeSearchResponseJSON(const SearchResponse& response, std::string& out) {
  const std::size_t mark = out.size();
  out.reserve(mark + estimatedJSONSize(response));
  auto written = writeResponse(response, out);
  if (!written) out.resize(mark);
  return written;
}

}  // namespace sondrel::contracts
