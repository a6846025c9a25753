#pragma once

// The MVSol driver that connects itself: Connect creates the library's UDP device manager and TCP
// client for the address in m_strConnectionPort ("host" or "host:port", port 7500 by default),
// opens the client's connection and counts as connected; Disconnect destroys both objects again.
// Connect waits at most the connect time-out (SetConnectTimeout) for the controller to take the
// connection. Everything else, a lost connection included, is CLightControl_MVSol_TCP's.
//
// Ownership: as CLightControl_MVSol_TCP; copies share the connection, which the last of them
// closes.

#include "drivers/net/CLightControl_MVSol_TCP.h"
#include "platform/Export.h"

class LC_API CLightControl_MVSol_TCP_Client : public CLightControl_MVSol_TCP {
public:
    // The connect time-out a process starts with.
    static constexpr unsigned kDefaultConnectTimeoutMs = 3000;

    // Not connected, no library objects; as CLightControl_MVSol_TCP.
    explicit CLightControl_MVSol_TCP_Client(int controllerIndex);
    // Share the source's connection (see Ownership).
    CLightControl_MVSol_TCP_Client(const CLightControl_MVSol_TCP_Client& other);
    CLightControl_MVSol_TCP_Client& operator=(const CLightControl_MVSol_TCP_Client& other);
    // Lets go of the connection; the last driver that refers to it closes it.
    ~CLightControl_MVSol_TCP_Client() override;

    // Drops a current connection, keeps the record, and opens the library's client to the
    // address ("host" or "host:port"), waiting at most the connect time-out. 1 when the client
    // reached the controller (connected); 0, not connected and nothing left open, for an empty
    // host, a bad port, an unreachable address or a controller that did not take the connection
    // within the time-out (its accept queue full, say).
    int Connect(const CLightControlInfo& info) override;
    // Lets go of both library objects (closing the connection unless a copy still holds it) and
    // counts as not connected. Sends nothing.
    void Disconnect() override;

    // How long Connect waits for the controller to take the connection, in ms, for every driver
    // of the process (kDefaultConnectTimeoutMs at start; INFINITE waits as long as the system
    // tries, minutes against a controller that drops the handshake). Any thread; a Connect
    // already under way keeps the time-out it started with.
    static void SetConnectTimeout(unsigned ms);
    static unsigned GetConnectTimeout();
};
