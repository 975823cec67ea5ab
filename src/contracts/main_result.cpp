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
  json::writeString(r.Category, out);
  out += R"(,"close_group":)";
  writeBool(r.CloseGroup, out);
  out += R"(,"content":)";
  json::writeString(r.Content, out);
  out += R"(,"engine":)";
  json::writeString(r.Engine, out);
  out += R"(,"engines":)";
  writeList(r.Engines, out, writeStringElement);
  out += R"(,"open_group":)";
  writeBool(r.OpenGroup, out);
  out += R"(,"parsed_url":)";
  if (r.ParsedURL) {
    if (auto written = json::write(*r.ParsedURL, out); !written)
      return fail(std::move(written.error()));
  } else {
    out += "null";
  }
  out += R"(,"positions":)";
  writeList(r.Positions, out, writeIntElement);
  out += R"(,"priority":)";
  json::writeString(r.Priority, out);
  out += R"(,"pubdate":)";
  writeOptionalString(r.Pubdate, out);
  out += R"(,"score":)";
  if (auto written = json::writeDouble(r.Score, out); !written)
    return fail(std::move(written.error()));
  out += R"(,"template":)";
  json::writeString(r.Template, out);
  out += R"(,"title":)";
  json::writeString(r.Title, out);
  out += R"(,"url":)";
  writeOptionalString(r.URL, out);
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

Result<void> MarshalJSON(const MainResult& result, std::string& out) {
  if (result.raw) return json::write(*result.raw, out);
  const std::size_t mark = out.size();
  auto written = writeTyped(result, out);
  if (!written) out.resize(mark);
  return written;
}

Result<MainResult> mainResultFromValue(json::Value value) {
  // Filled where it is returned from, rather than moved there.
  Result<MainResult> read(std::in_place);
  MainResult& r = *read;
  if (value.isNull()) return read;
  json::Object* object = value.getObject();
  if (!object) {
    read = fail(typeError("result", "an object or null", value));
    return read;
  }
  const auto field = typedMembers(*object);
  r.Template = stringOrEmpty(field[kTemplate]);
  r.Title = stringOrEmpty(field[kTitle]);
  r.Content = stringOrEmpty(field[kContent]);
  r.URL = stringOrNullable(field[kURL]);
  r.Pubdate = stringOrNullable(field[kPubdate]);
  r.Engine = stringOrEmpty(field[kEngine]);
  r.Score = floatOrZero(field[kScore]);
  r.Category = stringOrEmpty(field[kCategory]);
  r.Priority = stringOrEmpty(field[kPriority]);
  r.Positions = sliceOfInts(field[kPositions]);
  r.Engines = sliceOfStrings(field[kEngines]);
  r.OpenGroup = boolOrFalse(field[kOpenGroup]).value_or(false);
  r.CloseGroup = boolOrFalse(field[kCloseGroup]).value_or(false);
  const bool hasParsedURL = field[kParsedURL] && !field[kParsedURL]->isNull();
  r.raw = std::make_shared<const json::Object>(std::move(*object));
  if (hasParsedURL) r.ParsedURL = {r.raw, r.raw->find(kFieldKeys[kParsedURL])};
  return read;
}

Result<MainResult> UnmarshalJSON(std::string_view text) {
  auto value = json::read(text, json::NumberMode::KeepText);
  if (!value) return fail(value.error());
  return mainResultFromValue(std::move(*value));
}

}  // namespace sondrel::contracts
