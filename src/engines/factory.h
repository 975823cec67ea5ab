// The registry of local engines.
#pragma once

#include <memory>

#include "engines/engine.h"
#include "engines/settings.h"
#include "net/http_client.h"

namespace sondrel::engines {

// Builds the five rows over `client` (a new client with a 10-second time-out when null).
// Reads BRAVE_API_KEY and BRAVE_ACCESS_TOKEN from the environment, once, here.
Registry NewDefaultPortedEngines(std::shared_ptr<const net::HttpClient> client,
                                 const EngineSettings& settings = {});

}  // namespace sondrel::engines
