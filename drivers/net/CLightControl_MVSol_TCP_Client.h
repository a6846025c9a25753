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
    explicit CLightControl_MVSol_TCP_Client(int controllerIndex);
    CLightControl_MVSol_TCP_Client(const CLightControl_MVSol_TCP_Client& other);
    CLightControl_MVSol_TCP_Client& operator=(const CLightControl_MVSol_TCP_Client& other);
    ~CLightControl_MVSol_TCP_Client() override;

    // 1 when the client reached the controller; 0 for an empty or unreachable address.
    int Connect(const CLightControlInfo& info) override;
    void Disconnect() override;
};
