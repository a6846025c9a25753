#pragma once

// A controller that has stopped taking connections: a listener on 127.0.0.1 with the smallest
// accept queue, filled by connections it never accepts, so the system drops every further
// handshake (SYN) and a client's connect neither succeeds nor fails until the client gives up (the
// system alone would keep trying for over two minutes). Its sockets belong to the thread that
// started it. Shared by the Linux and the Windows socket tests.

#include "platform/CSocket.h"

#include <memory>
#include <string>
#include <vector>

namespace nettest {

class FullAcceptQueue {
public:
    // Listens on 127.0.0.1:port (0: any free port) and fills the accept queue; false with the
    // reason when either cannot be done.
    bool Start(unsigned port, std::string& error) {
        lcwin::CString address;
        lcwin::UINT bound = 0;
        // Backlog 0: the queue holds the fewest connections the system allows (one on Linux).
        if (!m_listener.Create(port, SOCK_STREAM, "127.0.0.1") || !m_listener.Listen(0) ||
            !m_listener.GetSockName(address, bound)) {
            error = "cannot listen on 127.0.0.1:" + std::to_string(port) + " (error " +
                    std::to_string(lcwin::CAsyncSocket::GetLastError()) + ")";
            return false;
        }
        m_port = bound;
        // Connect until a handshake is no longer answered: the queue is full from then on. The
        // system resends a dropped SYN after a second, so a filler that waited this long was
        // dropped.
        constexpr unsigned kAnsweredWithinMs = 700;
        for (int i = 0; i < 64; ++i) {
            auto filler = std::make_unique<lcwin::CSocket>();
            if (!filler->Create()) {
                error = "cannot make a socket";
                return false;
            }
            filler->SetBlockingTimeout(kAnsweredWithinMs);
            if (!filler->Connect("127.0.0.1", m_port)) {
                const int failure = lcwin::CAsyncSocket::GetLastError();
                if (failure == WSAETIMEDOUT && !m_fillers.empty())
                    return true;
                error = "a filling connect failed with error " + std::to_string(failure);
                return false;
            }
            m_fillers.push_back(std::move(filler));
        }
        error = "the accept queue took 64 connections and was still not full";
        return false;
    }
    unsigned Port() const { return m_port; }

private:
    lcwin::CSocket m_listener;
    std::vector<std::unique_ptr<lcwin::CSocket>> m_fillers;
    unsigned m_port = 0;
};

} // namespace nettest
