#pragma once

// The MVSol driver that connects itself: Connect creates the library's UDP device manager and TCP
// client for the address in m_strConnectionPort ("host" or "host:port", port 7500 by default),
// opens the client's connection and counts as connected; Disconnect destroys both objects again.
// Everything else is CLightControl_MVSol_TCP's.
//
// Ownership: as CLightControl_MVSol_TCP; copies share the connection, which the last of them
// closes.

#include "drivers/net/CLightControl_MVSol_TCP.h"
#include "platform/Export.h"

class LC_API CLightControl_MVSol_TCP_Client : public CLightControl_MVSol_TCP {
public:
    // Not connected, no library objects; as CLightControl_MVSol_TCP.
    explicit CLightControl_MVSol_TCP_Client(int controllerIndex);
    // Share the source's connection (see Ownership).
    CLightControl_MVSol_TCP_Client(const CLightControl_MVSol_TCP_Client& other);
    CLightControl_MVSol_TCP_Client& operator=(const CLightControl_MVSol_TCP_Client& other);
    // Lets go of the connection; the last driver that refers to it closes it.
    ~CLightControl_MVSol_TCP_Client() override;

    // Drops a current connection, keeps the record, and opens the library's client to the
    // address ("host" or "host:port"). 1 when the client reached the controller (connected); 0,
    // not connected, for an empty host, a bad port or an unreachable address.
    int Connect(const CLightControlInfo& info) override;
    // Lets go of both library objects (closing the connection unless a copy still holds it) and
    // counts as not connected. Sends nothing.
    void Disconnect() override;
};
