/*
 * Forwards level commands and level queries to a TCP client object and answers the other light
 * calls from constants or the connected flag. Client and device manager live in one shared record,
 * while each driver also keeps plain pointers to them for direct calls. The record lists the
 * drivers that hold it, so copying, assigning, adopting and releasing must all keep that list in
 * step. A loss reported by the client travels through the list and clears the flag of each listed
 * driver.
 */
#include "drivers/net/CLightControl_MVSol_TCP.h"

#include "drivers/common/internal/LevelFromDouble.h"
#include "mvxlc/DeviceManagerUdp.h"
#include "mvxlc/MvxlcTcp.h"

#include <algorithm>
#include <vector>

// The library objects of one driver and its copies; the last reference destroys them, the
// client before the device manager. The drivers that refer to them are listed, so that a
// connection the client gives up as lost makes every one of them count as not connected.
struct CLightControl_MVSol_TCP::LibraryObjects {
    mvsol::MvxlcTcp* client;
    mvsol::DeviceManagerUdp* deviceManager;
    std::vector<CLightControl_MVSol_TCP*> holders;

    LibraryObjects(mvsol::MvxlcTcp* tcpClient, mvsol::DeviceManagerUdp* manager,
                   CLightControl_MVSol_TCP* holder)
        : client(tcpClient), deviceManager(manager), holders{holder} {
        // The handler captures this record's own address, so the record must stay in one place;
        // the deleted copy operations below ensure that.
        if (client)
            client->SetConnectionLostHandler([this] {
                for (CLightControl_MVSol_TCP* driver : holders)
                    driver->ConnectionLost();
            });
    }
    LibraryObjects(const LibraryObjects&) = delete;
    LibraryObjects& operator=(const LibraryObjects&) = delete;
    ~LibraryObjects() {
        // Detached before the deletes, so that nothing the client does while closing can call back
        // into a record already being destroyed.
        if (client)
            client->SetConnectionLostHandler(nullptr);
        delete client;
        delete deviceManager;
    }
    void Forget(CLightControl_MVSol_TCP* holder) {
        holders.erase(std::remove(holders.begin(), holders.end(), holder), holders.end());
    }
};

CLightControl_MVSol_TCP::CLightControl_MVSol_TCP(int controllerIndex)
    : CLightControl(controllerIndex), m_pDeviceManager(nullptr), m_pTcpClient(nullptr) {
    m_nPortIndex = 1;
    m_nBaudRate = 9600;
    m_bConnected = 0;
    m_bVirtualMode = 0;
}

CLightControl_MVSol_TCP::CLightControl_MVSol_TCP(const CLightControl_MVSol_TCP& other)
    : CLightControl(other), m_pDeviceManager(other.m_pDeviceManager),
      m_pTcpClient(other.m_pTcpClient), m_pLibraryObjects(other.m_pLibraryObjects) {
    // The copy registers under its own address; unlisted, it would go on counting as connected
    // after a loss.
    if (m_pLibraryObjects)
        m_pLibraryObjects->holders.push_back(this);
}

CLightControl_MVSol_TCP& CLightControl_MVSol_TCP::operator=(const CLightControl_MVSol_TCP& other) {
    // Without this return, the release below would null the very pointers that are then read from
    // other.
    if (this == &other)
        return *this;
    CLightControl::operator=(other);
    std::shared_ptr<LibraryObjects> keep = other.m_pLibraryObjects; // other may be one of ours
    // If both drivers already share one record, this removes the old entry and the later push_back
    // restores it, so a driver is never listed twice.
    ReleaseLibraryObjects();
    m_pLibraryObjects = keep;
    if (m_pLibraryObjects)
        m_pLibraryObjects->holders.push_back(this);
    m_pTcpClient = other.m_pTcpClient;
    m_pDeviceManager = other.m_pDeviceManager;
    return *this;
}

CLightControl_MVSol_TCP::~CLightControl_MVSol_TCP() {
    ReleaseLibraryObjects();
}

void CLightControl_MVSol_TCP::AdoptLibraryObjects(mvsol::MvxlcTcp* client,
                                                  mvsol::DeviceManagerUdp* deviceManager) {
    // The old objects may be destroyed here, so the arguments must not be objects this driver
    // already holds. Two nulls amount to a plain release.
    ReleaseLibraryObjects();
    if (!client && !deviceManager)
        return;
    m_pLibraryObjects = std::make_shared<LibraryObjects>(client, deviceManager, this);
    m_pTcpClient = client;
    m_pDeviceManager = deviceManager;
}

void CLightControl_MVSol_TCP::ReleaseLibraryObjects() {
    if (m_pLibraryObjects) {
        // Leaves the list before dropping the reference: other holders may keep the record alive,
        // and its handler would then call a driver that is gone.
        m_pLibraryObjects->Forget(this);
        m_pLibraryObjects.reset();
    } else {
        // Set directly by a derived class, never shared: this driver is the only owner.
        delete m_pTcpClient;
        delete m_pDeviceManager;
    }
    // Nulling both makes a repeated release harmless, as when a disconnect is followed by the
    // destructor.
    m_pTcpClient = nullptr;
    m_pDeviceManager = nullptr;
}

// Only the flag changes. This runs inside the client's own callback, so releasing the client here
// could destroy it in the middle of its call.
void CLightControl_MVSol_TCP::ConnectionLost() {
    // Atomic, as GetConnected reads it.
    __atomic_store_n(&m_bConnected, 0, __ATOMIC_RELEASE);
}

long CLightControl_MVSol_TCP::ConnectEx(const CLightControlInfo&) {
    return 1;
}
void CLightControl_MVSol_TCP::Disconnect() {}
void CLightControl_MVSol_TCP::DisconnectEx() {}

int CLightControl_MVSol_TCP::GetLightLevel(double& level, int channel) const {
    int value = 0;
    if (!GetLightLevel(value, channel))
        return 0;
    level = static_cast<double>(value);
    return 1;
}

int CLightControl_MVSol_TCP::GetLightLevel(int& level, int channel) const {
    if (!m_pTcpClient)
        return 0;
    int value = 0;
    // The library reports success as 0, the reverse of this class's 1. The local value keeps a
    // failed query from touching the caller's level.
    if (m_pTcpClient->GetBrightness(channel, &value) != 0)
        return 0;
    level = value;
    return 1;
}

int CLightControl_MVSol_TCP::GetLightStatus(int&, int) const {
    return 1;
}

int CLightControl_MVSol_TCP::SetLightLevel(double level, int channel) {
    // A level no int can carry is refused, never saturated into a level the caller did not ask
    // for.
    if (!lightcontrol::TruncatedLevel(level))
        return 0;
    // The fraction is dropped, so 12.9 is sent as 12.
    return SetLightLevel(lightcontrol::LevelTruncated(level), channel);
}

int CLightControl_MVSol_TCP::SetLightLevel(int level, int channel) {
    if (!m_pTcpClient)
        return 0;
    return m_pTcpClient->SetBrightness(channel, level) == 0 ? 1 : 0;
}

int CLightControl_MVSol_TCP::SetLightStatus(int, int) {
    return 1;
}
// The 1 does not mean that any channel changed: the level is ignored and nothing is sent.
int CLightControl_MVSol_TCP::SetAllLightLevel(int) {
    return 1;
}
int CLightControl_MVSol_TCP::SetLightOn(int) {
    return m_bConnected ? 1 : 0;
}
int CLightControl_MVSol_TCP::SetLightOff(int) {
    return m_bConnected ? 1 : 0;
}
int CLightControl_MVSol_TCP::SetLightAllOn() {
    return m_bConnected ? 1 : 0;
}
int CLightControl_MVSol_TCP::SetLightAllOff() {
    return m_bConnected ? 1 : 0;
}
// Unlike the form taking a channel, this answers 1 even when not connected.
int CLightControl_MVSol_TCP::SetLightOn() {
    return 1;
}
int CLightControl_MVSol_TCP::SetLightOff() {
    return 1;
}
