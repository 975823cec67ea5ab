/*
 * Reads typed values from a parsed TOML tree into variables that already hold defaults, or lists
 * those variables as settings when the session has a list to describe into. Either way the same
 * calls run: each read first goes through described(), which records the setting and ends the
 * read, or registers the key as known and lets find() look it up. Readers of sub-tables share one
 * session, so the first error anywhere stops later assignments while keys go on being registered.
 * After such a pass, unknownKeys() compares the file with the registered names and suggests a near
 * match for the rest.
 */
#include "config/table_reader.h"

#include <algorithm>
#include <numeric>

#include "text/quote.h"
#include "text/strings.h"
#include "text/url.h"

namespace sondrel::config {
namespace {

std::string_view typeName(toml::node_type type) {
  switch (type) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a float";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

// Gives, for instance, "server.port: expected an integer, found a string".
Error typeError(std::string_view key, std::string_view want, const toml::node& got) {
  std::string msg(key);
  msg.append(": expected ").append(want).append(", found ").append(typeName(got.type()));
  return Error(std::move(msg));
}

// The predicate is a template argument, not a captured value, so that each instance is a plain
// function whose address find() can take. An empty array passes for any element type.
template <bool (toml::node::*IsKind)() const noexcept>
bool isArrayOf(const toml::node& node) {
  const toml::array* array = node.as_array();
  return array != nullptr && std::all_of(array->begin(), array->end(),
                                         [](const toml::node& n) { return (n.*IsKind)(); });
}

// Texts as TOML writes them, without the user information of URLs: a base URL may carry a
// proxy's password.
std::string shown(const std::string& value) { return text::quote(text::withoutUserInfo(value)); }

std::string shown(const std::vector<std::string>& values) {
  std::vector<std::string> items;
  for (const std::string& value : values) items.push_back(shown(value));
  std::string list = "[";
  list.append(text::join(items, ", ")).append("]");
  return list;
}

// Edits that turn `a` into `b`, a swap of two neighbours counted as one ("prot", "port").
std::size_t editDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`. The
  // first row and column are the cost of inserting or deleting everything.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  std::iota(d[0].begin(), d[0].end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // For "prot" and "port" at i = j = 3 the last two characters are crossed, so the cost is
      // d[1][1] + 1 = 1 instead of two replacements.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string_view lastPart(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// The known name that `name` was probably meant to be: a slip of at most two edits, or the
// same key under another table ("[server] url" for "upstream.url").
std::optional<std::string> closest(std::string_view name, const ReadSession& session, bool table) {
  std::optional<std::string> best;
  // One more than the largest distance accepted. As only a smaller distance replaces the best, a
  // tie goes to the name that sorts first in the map.
  std::size_t bestDistance = 3;
  for (const auto& [known, isTable] : session.known) {
    if (isTable != table) continue;
    std::size_t distance = editDistance(name, known);
    // A shared last part counts as two edits however far apart the full names are, so a slip of
    // one edit elsewhere still wins.
    if (distance > 2 && lastPart(name) == lastPart(known)) distance = 2;
    if (distance < bestDistance) {
      best = known;
      bestDistance = distance;
    }
  }
  return best;
}

// Walks the file's tables depth first, building dotted names in the form TableReader::path() gives
// them, since the lookup in `known` needs an exact match. An unknown table yields one line and is
// not entered, so its keys add no lines of their own.
void collectUnknown(const toml::table& table, const std::string& prefix, const ReadSession& session,
                    std::string_view path, std::vector<std::string>& lines) {
  for (const auto& [key, node] : table) {
    std::string name = prefix;
    if (!name.empty()) name += '.';
    name += key.str();
    const bool isTable = node.is_table();
    if (const auto known = session.known.find(name); known != session.known.end()) {
      // Descends only where both the file and the decoding have a table. A known name of the other
      // kind gets no line here, as find() reports a wrong type.
      if (isTable && known->second) collectUnknown(*node.as_table(), name, session, path, lines);
      continue;
    }
    std::string line(path);
    line.append(isTable ? ": unknown table " : ": unknown key ")
        .append(text::quote(name))
        .append(" is ignored");
    if (const auto meant = closest(name, session, isTable)) {
      line.append("; did you mean ").append(text::quote(*meant)).append("?");
    }
    lines.push_back(std::move(line));
  }
}

}  // namespace

// Registers the table before looking for it, so it is known even when the file lacks it. The
// reader returned then holds a null table, and reads through it still register or describe their
// keys while leaving the defaults alone.
TableReader TableReader::table(std::string_view key) const {
  session_.known.emplace(path(key), true);
  const toml::node* node = find(key, "a table", [](const toml::node& n) { return n.is_table(); });
  return TableReader(node == nullptr ? nullptr : node->as_table(), path(key), session_);
}

// The order matters here and in the other overloads: described() must run even if find() will give
// nothing, because it is what makes the key known. `out` is written only when a node of the right
// type was found.
void TableReader::read(std::string_view key, std::string& out, Summary summary) const {
  if (described(key, shown(out), summary)) return;
  if (const toml::node* node =
          find(key, "a string", [](const toml::node& n) { return n.is_string(); })) {
    out = node->as_string()->get();
  }
}

void TableReader::read(std::string_view key, std::int64_t& out, Summary summary) const {
  if (described(key, std::to_string(out), summary)) return;
  if (const toml::node* node =
          find(key, "an integer", [](const toml::node& n) { return n.is_integer(); })) {
    out = node->as_integer()->get();
  }
}

void TableReader::read(std::string_view key, std::vector<std::string>& out, Summary summary) const {
  if (described(key, shown(out), summary)) return;
  const toml::node* node = find(key, "an array of strings", isArrayOf<&toml::node::is_string>);
  if (node == nullptr) return;
  std::vector<std::string> values;
  // isArrayOf has checked every element, so as_string() is not null here.
  for (const toml::node& item : *node->as_array()) values.push_back(item.as_string()->get());
  out = std::move(values);
}

void TableReader::read(std::string_view key, bool& out, Summary summary) const {
  if (described(key, out ? "true" : "false", summary)) return;
  if (const toml::node* node =
          find(key, "a boolean", [](const toml::node& n) { return n.is_boolean(); })) {
    out = node->as_boolean()->get();
  }
}

// The readers point into the parsed tree, which must outlive them. Element names take their index
// from the readers made so far, so keys of the first element of "list" are reported as
// "list[0].name".
std::vector<TableReader> TableReader::tables(std::string_view key, std::string shownValue) const {
  std::vector<TableReader> readers;
  if (described(key, std::move(shownValue), Summary::no)) return readers;
  const toml::node* node = find(key, "an array of tables", isArrayOf<&toml::node::is_table>);
  if (node == nullptr) return readers;
  for (const toml::node& item : *node->as_array()) {
    readers.emplace_back(item.as_table(), path(key) + "[" + std::to_string(readers.size()) + "]",
                         session_);
  }
  return readers;
}

// Does nothing in a describing pass, where the values come from the record and not from a file.
void TableReader::refuse(std::string_view key, std::string_view why) const {
  if (session_.described == nullptr && !session_.error) {
    session_.error = Error(path(key) + ": " + std::string(why));
  }
}

// A describing pass stops at described(), so the credential's text never reaches the settings
// list. In a reading pass read() registers the key a second time, which leaves the map unchanged.
void TableReader::readSecret(std::string_view key, std::string& out, Summary summary) const {
  if (!described(key, out.empty() ? "not set" : "set", summary)) read(key, out);
}

// Decides the kind of pass by whether the session has a list. The caller formats the value
// beforehand in both cases; a reading pass discards it.
bool TableReader::described(std::string_view key, std::string value, Summary summary) const {
  if (session_.described == nullptr) {
    session_.known.emplace(path(key), false);
    return false;
  }
  session_.described->push_back(
      {.key = path(key), .value = std::move(value), .inSummary = summary == Summary::yes});
  return true;
}

const toml::node* TableReader::find(std::string_view key, std::string_view want,
                                    bool (*is)(const toml::node&)) const {
  // After an error every lookup comes back empty, so later keys keep their values and the first
  // error is the one reported.
  if (table_ == nullptr || session_.error) return nullptr;
  const toml::node* node = table_->get(key);
  // An absent key returns null here without an error, which is how it keeps its default.
  if (node == nullptr || is(*node)) return node;
  session_.error = typeError(path(key), want, *node);
  return nullptr;
}

// The top-level reader has an empty prefix, so its keys get no leading dot: "port" at the top,
// "server.port" under "server".
std::string TableReader::path(std::string_view key) const {
  return prefix_.empty() ? std::string(key) : prefix_ + "." + std::string(key);
}

// Call this after a reading pass over the whole configuration: a key not yet asked for would be
// listed as unknown.
std::vector<std::string> unknownKeys(const toml::table& file, const ReadSession& session,
                                     std::string_view path) {
  std::vector<std::string> lines;
  collectUnknown(file, "", session, path, lines);
  return lines;
}

}  // namespace sondrel::config
