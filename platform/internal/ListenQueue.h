#pragma once

// Settings of a listening TCP socket made by a server library that opens the socket itself and
// hands it to a callback before binding (as an HTTP server library does): a short accept queue
// loses connections when many clients connect at once, and a port shared between two servers
// splits their clients between them.

#include "platform/Export.h"

#include <string>

namespace lcwin {

// Lets the address be bound again at once after an earlier server on it ended (its connections
// still in TIME_WAIT), without letting a second live server share the port. Call before bind.
// Returns true when set; false with the reason in `error`.
LCW_INTERNAL bool AllowRebind(int fd, std::string& error);

// Makes the accept queue of the listening socket `fd` hold `backlog` connections (the system
// may cap it lower). Call after the socket listens. Returns true when set; false with the reason
// in `error`.
LCW_INTERNAL bool WidenListenQueue(int fd, int backlog, std::string& error);

} // namespace lcwin
