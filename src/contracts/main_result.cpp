#include "contracts/main_result.h"

#include <array>
#include <string_view>

#include "contracts/field_readers.h"
#include "contracts/json_form.h"
#include "json/reader.h"
#include "json/writer.h"

namespace sondrel::contracts {

namespace {

void writeBool(bool b, std::string& out) { out += b ? "true" : "false"; }

// The fourteen keys in byte order; only parsed_url and score can fail.
Result<void> writeTyped(const MainResult& r, std::string& out) {
  out += R"({"category":)";
  json::writeText(r.category, out);
  out += R"(,"close_group":)";
  writeBool(r.closeGroup, out);
  out += R"(,"content":)";
  json::writeText(r.content, out);
  out += R"(,"engine":)";
  json::writeText(r.engine, out);
  out += R"(,"engines":)";
  writeList(r.engines, out, writeStringElement);
  out += R"(,"open_group":)";
  writeBool(r.openGroup, out);
  out += R"(,"parsed_url":)";
  if (r.parsedURL) {
    if (auto written = json::write(*r.parsedURL, out); !written)
      return fail(std::move(written.error()));
  } else {
    out += "null";
  }
  out += R"(,"positions":)";
  writeList(r.positions, out, writeIntElement);
  out += R"(,"priority":)";
  json::writeText(r.priority, out);
  out += R"(,"pubdate":)";
  writeOptionalString(r.pubdate, out);
  out += R"(,"score":)";
  if (auto written = json::writeDouble(r.score, out); !written)
    return fail(std::move(written.error()));
  out += R"(,"template":)";
  json::writeText(r.templateName, out);
  out += R"(,"title":)";
  json::writeText(r.title, out);
  out += R"(,"url":)";
  writeOptionalString(r.url, out);
  out += '}';
  return {};
}

// The keys of the typed fields in byte order, so that one pass over the sorted members finds
// them all.
enum Field {
  kCategory,
  kCloseGroup,
  kContent,
  kEngine,
  kEngines,
  kOpenGroup,
  kParsedURL,
  kPositions,
  kPriority,
  kPubdate,
  kScore,
  kTemplate,
  kTitle,
  kURL,
  kFieldCount
};
constexpr std::string_view kFieldKeys[kFieldCount] = {
    "category",  "close_group", "content", "engine", "engines",  "open_group", "parsed_url",
    "positions", "priority",    "pubdate", "score",  "template", "title",      "url"};

// The member of each typed field, nullptr when missing.
std::array<const json::Value*, kFieldCount> typedMembers(const json::Object& object) {
  std::array<const json::Value*, kFieldCount> found{};
  std::size_t f = 0;
  for (const auto& [key, value] : object) {
    int order = 1;
    while (f < kFieldCount && (order = json::compareKeys(kFieldKeys[f], key)) < 0) ++f;
    if (f == kFieldCount) break;
    if (order == 0) found[f] = &value;
  }
  return found;
}

}  // namespace

Result<void> marshalJSON(const MainResult& result, std::string& out) {
  if (result.raw) return json::write(*result.raw, out);
  const std::size_t mark = out.size();
  auto written = writeTyped(result, out);
  if (!written) out.resize(mark);
  return written;
}

Result<MainResult> mainResultFromValue(const json::Value& value,
                                       std::shared_ptr<const void> owner) {
  // Filled where it is returned from, rather than moved there.
  Result<MainResult> read(std::in_place);
  MainResult& r = *read;
  if (value.isNull()) return read;
  const json::Object* object = value.getObject();
  if (!object) {
    read = fail(typeError("result", "an object or null", value));
    return read;
  }
  const auto field = typedMembers(*object);
  r.templateName = stringOrEmpty(field[kTemplate]);
  r.title = stringOrEmpty(field[kTitle]);
  r.content = stringOrEmpty(field[kContent]);
  r.url = stringOrNullable(field[kURL]);
  r.pubdate = stringOrNullable(field[kPubdate]);
  r.engine = stringOrEmpty(field[kEngine]);
  r.score = floatOrZero(field[kScore]);
  r.category = stringOrEmpty(field[kCategory]);
  r.priority = stringOrEmpty(field[kPriority]);
  r.positions = sliceOfInts(field[kPositions]);
  r.engines = sliceOfStrings(field[kEngines]);
  r.openGroup = boolOrFalse(field[kOpenGroup]).value_or(false);
  r.closeGroup = boolOrFalse(field[kCloseGroup]).value_or(false);
  const bool hasParsedURL = field[kParsedURL] && !field[kParsedURL]->isNull();
  r.raw = std::shared_ptr<const json::Object>(std::move(owner), object);
  if (hasParsedURL) r.parsedURL = {r.raw, r.raw->find(kFieldKeys[kParsedURL])};
  return read;
}

Result<MainResult> unmarshalJSON(std::string_view text) {
  auto read = json::read(text, json::NumberMode::keepText);
  if (!read) return fail(read.error());
  const auto document = std::make_shared<const json::Document>(std::move(*read));
  return mainResultFromValue(document->value, document);
}

}  // namespace sondrel::contracts
