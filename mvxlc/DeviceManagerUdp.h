#pragma once

// The UDP device manager of the client library mvxlc: finds MVSol controllers by sending the
// discovery query to a broadcast (or any) address and collecting the answers (see
// mvxlc/README.md). Found controllers can then be reached with MvxlcTcp on their command port.
//
// Threads: Discover blocks the calling thread for the collection time; the notifications of that
// thread's other sockets are delivered meanwhile.

#include "mvxlc/MvxlcTcp.h"
#include "platform/Export.h"

#include <string>
#include <vector>

namespace mvsol {

// One controller that answered the discovery query.
struct MvxlcDevice {
    std::string address; // where the answer came from
    // Its command port, its number of channels and its name, as it answered.
    unsigned tcpPort = 0;
    int channels = 0;
    std::string name;
};

class LC_API DeviceManagerUdp {
public:
    // An empty list; opens nothing until Discover. Not copied.
    DeviceManagerUdp();
    DeviceManagerUdp(const DeviceManagerUdp&) = delete;
    DeviceManagerUdp& operator=(const DeviceManagerUdp&) = delete;
    virtual ~DeviceManagerUdp();

    // Sends the query to address:port and collects answers for timeoutMs; the list is replaced.
    // 0, or MVXLC_ERR_IO when the query could not be sent.
    int Discover(const char* address = "255.255.255.255", unsigned port = kMvxlcDiscoveryPort,
                 unsigned timeoutMs = 500);
    // The controllers the last Discover found.
    const std::vector<MvxlcDevice>& Devices() const { return m_devices; }

protected:
    // Reads one answer from the sender (IPv4 address, host byte order) and adds the controller
    // it describes; 0 when it was an answer, MVXLC_ERR_PROTOCOL otherwise.
    virtual int Parse(int sender, unsigned char* const data, int length);
    // Called for every datagram received during Discover; passes it to Parse.
    virtual int OnReceivePacket(int sender, unsigned char* const data, int length);

private:
    std::vector<MvxlcDevice> m_devices;
};

} // namespace mvsol
