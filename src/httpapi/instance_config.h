// What GET /config tells clients about this server: its engines with their categories, which of
// them run here and which the upstream runs, its name and version. Clients written for the
// upstream read it to validate the categories and engines they send.
#pragma once

#include <string>
#include <vector>

namespace sondrel::httpapi {

struct EngineDescription {
  std::string name;
  std::vector<std::string> categories;
  std::string shortcut;  // empty: none
};

struct InstanceDescription {
  std::string name;
  std::string version;
  std::vector<EngineDescription> localEngines;
  std::vector<EngineDescription> upstreamEngines;  // empty without an upstream
};

// The /config body: {"categories": [every engine's categories, each once, in engine order],
// "engines": [{"name", "categories", "enabled": true, "disabled": false, "shortcut" when there is
// one, "local"}], "instance_name", "version", "local_engines": [names], "upstream_engines":
// [names]}. An upstream engine that repeats a local one's name is left out: the local one runs.
std::string instanceConfigJSON(const InstanceDescription& instance);

}  // namespace sondrel::httpapi
