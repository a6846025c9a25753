#pragma once

// Listening TCP sockets for a server library: settings of one the library opens itself and hands
// to a callback before binding (as an HTTP server library does), or one opened here and handed
// to the library. A short accept queue loses connections when many clients connect at once, and
// a port shared between two servers splits their clients between them.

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

// Opens a non-blocking TCP socket listening on `host` (an address literal or a name, its first
// address; "0.0.0.0" every IPv4 address, "::" every address) at `port` (0: a free port), with the
// quick rebind of AllowRebind and an accept queue of `backlog`. Returns the socket and sets
// `boundPort` to the port it listens on; -1 with the reason in `error` (nothing left open).
LCW_INTERNAL int OpenListeningSocket(const std::string& host, int port, int backlog, int& boundPort,
                                std::string& error);

// Closes a socket OpenListeningSocket opened, for a server that never took it over.
LCW_INTERNAL void CloseListeningSocket(int fd);

// Fixes the send buffer of a connected socket at `bytes` (the system may double it), in place of
// the system's growing one, so that what a peer that reads nothing leaves unsent stays small.
// Returns true when set; false with the reason in `error`.
LCW_INTERNAL bool FixSendBuffer(int fd, int bytes, std::string& error);

// An IPv4 or IPv6 socket address (a struct sockaddr as a server library hands it over) as an
// address literal ("127.0.0.1", "::1"); "?" for null or another family.
LCW_INTERNAL std::string SocketAddressText(const void* address);

} // namespace lcwin
