/*
 * Builds the /config body in two passes over the engines, local ones first, then upstream ones.
 * Both passes share the lists of names and categories seen so far, which is how duplicates are
 * dropped across them, while each fills its own list of names.
 */
#include "httpapi/instance_config.h"

#include <algorithm>
#include <utility>

#include "json/value.h"
#include "json/writer.h"

namespace sondrel::httpapi {
namespace {

json::Array strings(const std::vector<std::string>& texts) {
  return json::Array(texts.begin(), texts.end());
}

// `enabled` and `disabled` are constants: an engine that is listed counts as enabled.
json::Object engineObject(const EngineDescription& engine, bool local) {
  json::Object object;
  object.set("name", engine.name);
  object.set("categories", strings(engine.categories));
  object.set("enabled", true);
  object.set("disabled", false);
  if (!engine.shortcut.empty()) object.set("shortcut", engine.shortcut);
  object.set("local", local);
  return object;
}

// Adds each of `engines` not yet named to the lists.
void describe(const std::vector<EngineDescription>& engines, bool local, json::Array& described,
              std::vector<std::string>& names, std::vector<std::string>& categories,
              json::Array& split) {
  for (const EngineDescription& engine : engines) {
    // A repeated engine is skipped whole, its categories included. With local a (general) and
    // upstream a (news) and b (general, images), the categories are general and images, and
    // upstream_engines holds only b.
    if (std::ranges::find(names, engine.name) != names.end()) continue;
    names.push_back(engine.name);
    described.emplace_back(engineObject(engine, local));
    split.emplace_back(engine.name);
    for (const std::string& category : engine.categories) {
      if (std::ranges::find(categories, category) == categories.end()) {
        categories.push_back(category);
      }
    }
  }
}

}  // namespace

std::string instanceConfigJSON(const InstanceDescription& instance) {
  json::Array engines, local, upstream;
  std::vector<std::string> names, categories;
  // This call has to come first: the engine described first keeps the name.
  describe(instance.localEngines, true, engines, names, categories, local);
  describe(instance.upstreamEngines, false, engines, names, categories, upstream);

  json::Object config;
  config.set("categories", strings(categories));
  config.set("engines", std::move(engines));
  config.set("instance_name", instance.name);
  config.set("version", instance.version);
  config.set("local_engines", std::move(local));
  config.set("upstream_engines", std::move(upstream));
  std::string body;
  // Only a float that is not finite fails to write, and there is none here.
  static_cast<void>(json::write(config, body));
  body += '\n';
  return body;
}

}  // namespace sondrel::httpapi
