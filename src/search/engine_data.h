// The engine data of a /search request: settings that the form passes to one engine.
#pragma once

#include <span>

#include "contracts/search_request.h"
#include "search/form_values.h"

namespace sondrel::search {

// `fields` are named "<engine>-<key>" (after "engine_data-"), the key keeping any further
// hyphens; a name without a hyphen is ignored. The first value of a name counts.
contracts::EngineDataMap parseEngineData(std::span<const FormField> fields);

}  // namespace sondrel::search
