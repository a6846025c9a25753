#pragma once

// A controller that has stopped taking connections: a listener on 127.0.0.1 with the smallest
// accept queue, filled by connections it never accepts, so the system drops every further
// handshake (SYN) and a client's connect neither succeeds nor fails until the client gives up (the
// system alone would keep trying for over two minutes). Its sockets belong to the thread that
// started it.

#include "platform/CSocket.h"

#include <memory>
#include <string>
#include <vector>

namespace nettest {

class FullAcceptQueue {
public:
    // Listens on 127.0.0.1:port (0: any free port) and fills the accept queue; false with the
    // reason when either cannot be done.
    bool Start(unsigned port, std::string& error);
    unsigned Port() const { return m_port; }

private:
    lcwin::CSocket m_listener;
    std::vector<std::unique_ptr<lcwin::CSocket>> m_fillers;
    unsigned m_port = 0;
};

} // namespace nettest
