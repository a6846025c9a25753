/*
 * Turns the address text into a host and port, opens a client to it and hands that client to the
 * base class only once it is open. Each attempt starts with a disconnect, so a failure at any
 * later step leaves the driver without objects and not connected.
 */
#include "drivers/net/CLightControl_MVSol_TCP_Client.h"

#include "mvxlc/DeviceManagerUdp.h"
#include "mvxlc/MvxlcTcp.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace {
// A local static is initialised on first use, so the setting is ready even for calls made during
// static initialisation elsewhere.
std::atomic<unsigned>& ConnectTimeout() {
    static std::atomic<unsigned> timeout{CLightControl_MVSol_TCP_Client::kDefaultConnectTimeoutMs};
    return timeout;
}
} // namespace

void CLightControl_MVSol_TCP_Client::SetConnectTimeout(unsigned ms) {
    ConnectTimeout() = ms;
}

unsigned CLightControl_MVSol_TCP_Client::GetConnectTimeout() {
    return ConnectTimeout();
}

CLightControl_MVSol_TCP_Client::CLightControl_MVSol_TCP_Client(int controllerIndex)
    : CLightControl_MVSol_TCP(controllerIndex) {}

CLightControl_MVSol_TCP_Client::CLightControl_MVSol_TCP_Client(
    const CLightControl_MVSol_TCP_Client& other) = default;

CLightControl_MVSol_TCP_Client&
CLightControl_MVSol_TCP_Client::operator=(const CLightControl_MVSol_TCP_Client& other) = default;

CLightControl_MVSol_TCP_Client::~CLightControl_MVSol_TCP_Client() = default;

int CLightControl_MVSol_TCP_Client::Connect(const CLightControlInfo& info) {
    Disconnect();
    m_LightControlInfo = info;
    std::string host = info.m_strConnectionPort.GetString();
    unsigned port = mvsol::kMvxlcTcpPort;
    // Splits at the last colon: "cabinet:7600" gives host "cabinet" and port 7600.
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
        const std::string digits = host.substr(colon + 1);
        char* end = nullptr;
        const long value = std::strtol(digits.c_str(), &end, 10);
        // Refuses "cabinet:" (no digits), "75x" (parsing stops at the x) and 70000 (above the port
        // range).
        if (digits.empty() || *end != '\0' || value <= 0 || value > 65535)
            return 0;
        port = static_cast<unsigned>(value);
        host.erase(colon);
    }
    if (host.empty())
        return 0;
    auto* client = new mvsol::MvxlcTcp();
    client->SetConnectTimeout(GetConnectTimeout());
    if (client->Open(host.c_str(), port) != mvsol::MVXLC_OK) {
        delete client;
        return 0;
    }
    AdoptLibraryObjects(client, new mvsol::DeviceManagerUdp());
    m_bConnected = 1;
    return 1;
}

void CLightControl_MVSol_TCP_Client::Disconnect() {
    // Copies sharing the client keep their connection and their own flags.
    ReleaseLibraryObjects();
    m_bConnected = 0;
}
