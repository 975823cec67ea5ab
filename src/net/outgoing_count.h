// The count behind openOutgoingConnections: every client of this layer notes the outgoing
// connections it opens and closes.
#pragma once

namespace sondrel::net {

void noteOutgoingOpened();
void noteOutgoingClosed();

}  // namespace sondrel::net
