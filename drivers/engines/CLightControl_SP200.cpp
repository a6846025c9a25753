#include "drivers/engines/CLightControl_SP200.h"

#include "drivers/engines/internal/CSp200PortMonitor.h"
#include "drivers/engines/internal/Sp200Frames.h"
#include "lightcontrol/internal/PortName.h"
#include "platform/internal/Comm.h"

#include <mutex>
#include <utility>

namespace {
constexpr unsigned int kSendBufferSize = 512;
} // namespace

CLightControl_SP200::CLightControl_SP200(int controllerIndex)
    : CLightControl(controllerIndex), m_dMappingRatio(lightcontrol::kSp200DefaultRatio),
      m_nMappingLevelLow(0), m_pMonitor(std::make_shared<CSp200PortMonitor>()) {}

struct CLightControl_SP200::FlagsHeld {
    std::unique_lock<std::mutex> lock;
};

// The hold lasts until the delegated constructor has finished.
CLightControl_SP200::CLightControl_SP200(const CLightControl_SP200& other)
    : CLightControl_SP200(other, FlagsHeld{other.m_pMonitor->HoldFlags()}) {}

CLightControl_SP200::CLightControl_SP200(const CLightControl_SP200& other, const FlagsHeld& held)
    : CLightControl(other), m_dMappingRatio(other.m_dMappingRatio),
      m_nMappingLevelLow(other.m_nMappingLevelLow), m_pMonitor(other.m_pMonitor) {
    m_pMonitor->AttachHeld(m_bConnected, held.lock);
}

CLightControl_SP200& CLightControl_SP200::operator=(const CLightControl_SP200& other) {
    if (this == &other)
        return *this;
    // This driver's flag leaves its old monitor before it takes the source's value.
    m_pMonitor->DropFlag(m_bConnected);
    std::shared_ptr<CSp200PortMonitor> monitor = other.m_pMonitor;
    {
        const std::unique_lock<std::mutex> held = monitor->HoldFlags();
        CLightControl::operator=(other);
        m_dMappingRatio = other.m_dMappingRatio;
        m_nMappingLevelLow = other.m_nMappingLevelLow;
        monitor->AttachHeld(m_bConnected, held);
    }
    // The old monitor goes with its last driver (its thread stopped, its port closed).
    m_pMonitor = std::move(monitor);
    return *this;
}

CLightControl_SP200::~CLightControl_SP200() {
    // Only the last copy stops the shared monitor; the monitor's destructor would do the same.
    if (Connected() && m_pMonitor.use_count() == 1)
        Disconnect();
    m_pMonitor->DropFlag(m_bConnected);
}

int CLightControl_SP200::Connected() const {
    return CSp200PortMonitor::ReadFlag(m_bConnected);
}

void CLightControl_SP200::SetMappingValue(int deviceLow, int deviceHigh, int levelLow,
                                          int levelHigh) {
    m_nMappingLevelLow = levelLow;
    lightcontrol::Sp200MappingRatio(deviceLow, deviceHigh, levelLow, levelHigh, m_dMappingRatio);
}

int CLightControl_SP200::Connect(const CLightControlInfo& info) {
    m_LightControlInfo = info;
    const int port = lightcontrol::PortNumberFromText(m_LightControlInfo.m_strConnectionPort);
    if (port < 1)
        return 0;
    if (!m_pMonitor->InitPort(nullptr, static_cast<unsigned int>(port),
                              static_cast<unsigned int>(m_LightControlInfo.m_nBaudRate), 'N', 8, 1,
                              EV_RXCHAR | EV_CTS, kSendBufferSize)) {
        // InitPort closed the shared port: no copy is connected either.
        m_pMonitor->ClearConnected();
        m_pMonitor->SetConnected(m_bConnected, 0);
        return 0;
    }
    // Handed to the monitor before its thread starts, so that a loss of the line clears it.
    m_pMonitor->SetConnected(m_bConnected, 1);
    m_nPortIndex = port;
    m_nBaudRate = m_LightControlInfo.m_nBaudRate;
    m_pMonitor->StartMonitoring();
    // Written before any level frame may take its place. Refused only when the thread has found
    // the line gone already, which has cleared the connected flag.
    return m_pMonitor->WriteToPort(lightcontrol::kSp200StartFrame.data(),
                                   static_cast<unsigned int>(lightcontrol::kSp200StartFrame.size()),
                                   CSp200PortMonitor::SendOrder::Whole);
}

long CLightControl_SP200::ConnectEx(const CLightControlInfo&) {
    return 1;
}

void CLightControl_SP200::Disconnect() {
    if (!Connected())
        return;
    m_pMonitor->Close(); // clears the flags of this driver and its copies
    m_pMonitor->SetConnected(m_bConnected, 0);
}

void CLightControl_SP200::DisconnectEx() {}

int CLightControl_SP200::GetLightLevel(double& level, int) const {
    if (!Connected())
        return 0;
    level = static_cast<double>(m_nMappingLevelLow);
    return 1;
}

int CLightControl_SP200::GetLightLevel(int& level, int) const {
    if (!Connected())
        return 0;
    level = m_nMappingLevelLow;
    return 1;
}

int CLightControl_SP200::GetLightStatus(int&, int) const {
    return 1;
}

int CLightControl_SP200::SetLightLevel(double level, int) {
    // A level that is not a number an int can hold is refused rather than saturated.
    if (!Connected() || !lightcontrol::Sp200LevelAccepted(level))
        return 0;
    const auto frame =
        lightcontrol::Sp200LevelFrame(lightcontrol::Sp200DeviceValue(level, m_dMappingRatio));
    // Refused when the line has been lost or a copy closed the port meanwhile.
    return m_pMonitor->WriteToPort(frame.data(), static_cast<unsigned int>(frame.size()));
}

int CLightControl_SP200::SetLightLevel(int level, int channel) {
    return SetLightLevel(static_cast<double>(level), channel);
}

int CLightControl_SP200::SetLightStatus(int, int) {
    return 1;
}

int CLightControl_SP200::SetAllLightLevel(int) {
    return 1;
}

int CLightControl_SP200::SetLightOn(int) {
    return 0;
}

int CLightControl_SP200::SetLightOff(int) {
    return 0;
}

int CLightControl_SP200::SetLightAllOn() {
    return Connected() ? 1 : 0;
}

int CLightControl_SP200::SetLightAllOff() {
    return Connected() ? 1 : 0;
}

int CLightControl_SP200::GetStatus(int& status, CString& text) {
    const int connected = Connected() ? 1 : 0;
    status = connected;
    text = connected ? "Connected" : "Not_Connected";
    return connected;
}

int CLightControl_SP200::SetLightOn() {
    return 0;
}

int CLightControl_SP200::SetLightOff() {
    return 0;
}
