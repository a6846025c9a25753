/*
 * Finds controllers by sending one UDP query and gathering answers until a deadline. Each datagram
 * passes from Discover through OnReceivePacket to Parse, which appends a device to m_devices; a
 * subclass can step in at either virtual method.
 */
#include "mvxlc/DeviceManagerUdp.h"

#include "mvxlc/internal/MvxlcProtocol.h"
#include "platform/CSocket.h"
#include "platform/internal/Clock.h"

#include <cstring>

namespace mvsol {

DeviceManagerUdp::DeviceManagerUdp() = default;

DeviceManagerUdp::~DeviceManagerUdp() = default;

int DeviceManagerUdp::Discover(const char* address, unsigned port, unsigned timeoutMs) {
    m_devices.clear();
    lcwin::AfxSocketInit(nullptr);
    lcwin::CSocket socket;
    if (!socket.Create(0, SOCK_DGRAM))
        return MVXLC_ERR_IO;
    // Sockets refuse to send to a broadcast address, the default here, until this option is set.
    socket.SetBroadcast(TRUE);
    const int length = static_cast<int>(std::strlen(protocol::kDiscoverQuery));
    if (socket.SendTo(protocol::kDiscoverQuery, length, port, address) != length)
        return MVXLC_ERR_IO;
    const lcwin::Deadline deadline = lcwin::Deadline::AfterMs(timeoutMs);
    for (;;) {
        const long long left = deadline.RemainingMs();
        if (left == 0)
            break;
        // Each wait gets only the time that remains, so a stream of answers cannot stretch the
        // collection beyond timeoutMs.
        socket.SetBlockingTimeout(static_cast<lcwin::DWORD>(left));
        unsigned char buffer[512];
        lcwin::CString from;
        lcwin::UINT fromPort = 0;
        const int n = socket.ReceiveFrom(buffer, sizeof buffer, from, fromPort);
        if (n < 0) {
            if (lcwin::CAsyncSocket::GetLastError() == WSAETIMEDOUT)
                break;
            continue; // e.g. an ICMP error from one host; the others may still answer
        }
        unsigned sender = 0;
        protocol::AddressFromText(from, sender);
        // The result is ignored so that a datagram that is no valid answer does not end the
        // collection.
        OnReceivePacket(static_cast<int>(sender), buffer, n);
    }
    return MVXLC_OK;
}

int DeviceManagerUdp::OnReceivePacket(int sender, unsigned char* const data, int length) {
    return Parse(sender, data, length);
}

int DeviceManagerUdp::Parse(int sender, unsigned char* const data, int length) {
    if (!data || length <= 0)
        return MVXLC_ERR_PROTOCOL;
    MvxlcDevice device;
    const std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    if (!protocol::ParseDeviceAnswer(text, device.tcpPort, device.channels, device.name))
        return MVXLC_ERR_PROTOCOL;
    device.address = protocol::AddressText(static_cast<unsigned>(sender));
    // Nothing is compared with earlier entries: a controller that answers twice is listed twice.
    m_devices.push_back(device);
    return MVXLC_OK;
}

} // namespace mvsol
