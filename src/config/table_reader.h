// Reading the TOML file onto the configuration record, one key at a time. Each read records
// its key, so the keys a file may hold are exactly those the decoding reads: a key added there
// is known, and shown by -check-config and the start-up summary, with no list kept elsewhere.
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/config.h"

namespace sondrel::config {

// Whether a setting is one of the few the start-up line after "listening" names.
enum class Summary { no, yes };

// What one decoding pass leaves behind. A pass either reads a file (`described` null) or, over
// no file at all, describes the record it is given.
struct ReadSession {
  std::optional<Error> error;  // the first value of a wrong type
  // Every key and table (true) the decoding asked for.
  std::map<std::string, bool, std::less<>> known;
  std::vector<Setting>* described = nullptr;
};

// The keys of one table, read onto a record that already holds the defaults. An absent key
// keeps its default; the first value of a wrong type is kept as the session's error and
// stops further assignments.
class TableReader {
 public:
  TableReader(const toml::table* table, std::string prefix, ReadSession& session)
      : table_(table), prefix_(std::move(prefix)), session_(session) {}

  // The sub-table `key`; a reader over nothing when it is absent or not a table.
  TableReader table(std::string_view key) const;

  void read(std::string_view key, std::string& out, Summary summary = Summary::no) const;
  void read(std::string_view key, std::int64_t& out, Summary summary = Summary::no) const;
  void read(std::string_view key, bool& out, Summary summary = Summary::no) const;
  void read(std::string_view key, std::vector<std::string>& out,
            Summary summary = Summary::no) const;
  // A credential: described only as "set" or "not set".
  void readSecret(std::string_view key, std::string& out, Summary summary = Summary::no) const;
  // A reader over each table of the array `key`, named "key[i]"; none when it is absent, and
  // none when this pass describes, which shows the array as `shownValue`.
  std::vector<TableReader> tables(std::string_view key, std::string shownValue) const;

  // Records that the value under `key` was read but cannot be used, unless an error came first.
  void refuse(std::string_view key, std::string_view why) const;

 private:
  // True when this pass describes; then the value has been recorded and nothing is read.
  bool described(std::string_view key, std::string value, Summary summary) const;
  // The node under `key` when it has the wanted type; null when it is absent, when it has
  // another type (recorded as the error) or after an earlier error.
  const toml::node* find(std::string_view key, std::string_view want,
                         bool (*is)(const toml::node&)) const;
  std::string path(std::string_view key) const;

  const toml::table* table_;
  std::string prefix_;
  ReadSession& session_;
};

// One line for each table or key of `file` that the decoding did not ask for, naming `path`
// and, when one is close, the known key that was probably meant.
std::vector<std::string> unknownKeys(const toml::table& file, const ReadSession& session,
                                     std::string_view path);

}  // namespace sondrel::config
