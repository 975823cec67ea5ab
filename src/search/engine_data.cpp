/*
 * Groups form fields by engine, cutting each name at its first hyphen.
 */
#include "search/engine_data.h"

#include <string>

namespace sondrel::search {

contracts::EngineDataMap parseEngineData(std::span<const FormField> fields) {
  contracts::EngineDataMap data;
  for (const FormField& f : fields) {
    const std::size_t hyphen = f.name.find('-');
    if (hyphen == std::string_view::npos) continue;
    // For "a-b-c" the engine is "a" and the key "b-c"; try_emplace leaves an earlier value in
    // place.
    data[std::string(f.name.substr(0, hyphen))].try_emplace(std::string(f.name.substr(hyphen + 1)),
                                                            f.value);
  }
  return data;
}

}  // namespace sondrel::search
