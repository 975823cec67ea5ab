// The clean stop: SIGTERM or SIGINT drains the server (no new connections, idle ones closed,
// the requests in progress answered with "Connection: close"), and the process ends once the
// last of them is answered or the grace period has passed, whichever comes first; what still
// runs then is cancelled. A second signal ends it at once.
#pragma once

#include <chrono>
#include <functional>

#include "net/http_server.h"

namespace sondrel::app {

// Before any thread starts, so that every thread inherits the mask and only the waiting one
// takes the signals.
void blockStopSignals();

// Starts `server` and serves until a stop signal or a failure; `draining` runs when the drain
// begins. Returns the exit status: 0 after a stop, 1 when serving failed (logged).
int serveUntilStopped(net::HttpServer& server, std::chrono::nanoseconds grace,
                      const std::function<void()>& draining);

}  // namespace sondrel::app
