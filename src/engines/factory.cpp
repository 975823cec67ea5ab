#include "engines/factory.h"

#include <utility>

#include "engines/arxiv.h"
#include "engines/brave.h"
#include "engines/crossref.h"
#include "engines/qwant.h"
#include "engines/wikipedia.h"

namespace sondrel::engines {
namespace {

// Keys a row by the engine's own name, so that key and name() always agree.
void addEngine(Registry& registry, std::shared_ptr<const Engine> engine) {
  std::string name(engine->name());
  registry.emplace(std::move(name), std::move(engine));
}

}  // namespace

Registry newDefaultPortedEngines(std::shared_ptr<const net::HttpClient> client,
                                 const EngineSettings& settings, const BraveCredentials& brave) {
  Registry registry;
  // One row per local engine, all over the one shared `client`.
  addEngine(registry, std::make_shared<WikipediaEngine>(client, settings));
  addEngine(registry, std::make_shared<ArxivEngine>(client, settings));
  addEngine(registry, std::make_shared<CrossrefEngine>(client, settings));
  addEngine(registry,
            std::make_shared<BraveEngine>(client, brave.apiKey, brave.accessToken, 20, settings));
  addEngine(registry, std::make_shared<QwantEngine>(client, "web-lite", 10, settings));
  return registry;
}

}  // namespace sondrel::engines
