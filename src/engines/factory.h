// The registry of local engines.
#pragma once

#include <memory>
#include <string>

#include "engines/engine.h"
#include "engines/settings.h"
#include "net/http_client.h"

namespace sondrel::engines {

// The braveapi engine's secrets: the key it sends to the API, and the token a request must
// carry to use the engine (empty: every request may).
struct BraveCredentials {
  std::string apiKey;
  std::string accessToken;
};

// Builds the five rows over the one shared `client`.
Registry newDefaultPortedEngines(std::shared_ptr<const net::HttpClient> client,
                                 const EngineSettings& settings, const BraveCredentials& brave);

}  // namespace sondrel::engines
