/*
 * Converts result rows to and from JSON. Reading sorts an object's members into typed slots in one
 * pass, fills the fields from them and then ties the object to its owner through `raw`. Writing
 * goes straight from `raw` when it is set and spells out the typed keys only without it, so a
 * change to a typed field of a row read from an object does not show in its JSON while `raw` stays
 * set.
 */
#include "contracts/main_result.h"

#include <array>
#include <cstdint>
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
  // Doubles as the "no typed field" mark in the bucket table and in what fieldOf returns.
  kFieldCount
};
// Indexed by Field, so both lists must keep the same order.
constexpr std::string_view kFieldKeys[kFieldCount] = {
    "category",  "close_group", "content", "engine", "engines",  "open_group", "parsed_url",
    "positions", "priority",    "pubdate", "score",  "template", "title",      "url"};

// The typed fields by their keys' length and first byte, which no two share: a key is then
// compared with one field's key at most.
constexpr std::size_t kMaxFieldKey = 15;
// The length fills the high bits and the low five bits of the first byte the rest: "url" gives 3
// << 5 | 21 = 117. The key must not be empty, since its first byte is read.
constexpr std::size_t bucketOf(std::string_view key) {
  return key.size() << 5 | (static_cast<unsigned char>(key.front()) & 31);
}
constexpr auto kFieldByBucket = [] {
  std::array<std::uint8_t, (kMaxFieldKey + 1) << 5> table{};
  table.fill(kFieldCount);
  for (std::uint8_t f = 0; f < kFieldCount; ++f) {
    if (kFieldKeys[f].size() > kMaxFieldKey || table[bucketOf(kFieldKeys[f])] != kFieldCount) {
      // Reaching a throw while a constexpr variable is initialized stops the build, so a new key
      // that is too long or falls into a taken bucket is found at compile time.
      throw "two typed fields share a bucket";
    }
    table[bucketOf(kFieldKeys[f])] = f;
  }
  return table;
}();

// The typed field that `key` names, or kFieldCount.
std::size_t fieldOf(std::string_view key) {
  // Both checks must come before bucketOf: an empty key has no first byte, and one longer than 15
  // would index past the table's 512 entries.
  if (key.empty() || key.size() > kMaxFieldKey) return std::size_t{kFieldCount};
  const std::size_t f = kFieldByBucket[bucketOf(key)];
  // The bucket only names a candidate: "uri" lands in 117 just like "url", and the comparison
  // turns it away.
  if (f == kFieldCount || json::compareKeys(key, kFieldKeys[f]) != 0) return kFieldCount;
  return f;
}

// The member of each typed field, nullptr when missing.
std::array<const json::Value*, kFieldCount> typedMembers(const json::Object& object) {
  std::array<const json::Value*, kFieldCount> found{};
  for (const auto& [key, value] : object) {
    if (const std::size_t f = fieldOf(key); f != kFieldCount) found[f] = &value;
  }
  return found;
}

}  // namespace

Result<void> marshalJSON(const MainResult& result, std::string& out) {
  if (result.raw) return json::write(*result.raw, out);
  // writeTyped appends piece by piece and can fail after several keys are out, so the text is cut
  // back to the length it had before.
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
  // `raw` stays unset for null, so such a result is later written in the typed form and not as
  // null.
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
  // The aliasing constructor makes `raw` point at the object while it shares the owner's reference
  // count, so nothing is copied. `owner` is moved from here and must not be used below.
  r.raw = std::shared_ptr<const json::Object>(std::move(owner), object);
  // Shares ownership through `raw`, which therefore has to be set first.
  if (hasParsedURL) r.parsedURL = {r.raw, field[kParsedURL]};
  return read;
}

Result<MainResult> unmarshalJSON(std::string_view text) {
  auto read = json::read(text, json::NumberMode::keepText);
  if (!read) return fail(read.error());
  // The document moves to its final place on the heap before anything is read from it, because the
  // result keeps pointers into it after this function returns.
  const auto document = std::make_shared<const json::Document>(std::move(*read));
  return mainResultFromValue(document->value, document);
}

}  // namespace sondrel::contracts
