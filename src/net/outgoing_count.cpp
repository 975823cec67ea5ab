#include "net/outgoing_count.h"

#include <atomic>

#include "net/http_client.h"

namespace sondrel::net {
namespace {

// Relaxed: nothing else is ordered by it.
std::atomic<long> gOpenOutgoing{0};

}  // namespace

void noteOutgoingOpened() { gOpenOutgoing.fetch_add(1, std::memory_order_relaxed); }
void noteOutgoingClosed() { gOpenOutgoing.fetch_sub(1, std::memory_order_relaxed); }
long openOutgoingConnections() { return gOpenOutgoing.load(std::memory_order_relaxed); }

}  // namespace sondrel::net
