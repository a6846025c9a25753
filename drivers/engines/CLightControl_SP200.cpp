#include "drivers/engines/CLightControl_SP200.h"

#include "drivers/engines/internal/CSp200PortMonitor.h"
#include "drivers/engines/internal/Sp200Frames.h"
#include "lightcontrol/internal/PortName.h"
#include "platform/internal/Comm.h"

namespace {
constexpr unsigned int kSendBufferSize = 512;
} // namespace

CLightControl_SP200::CLightControl_SP200(int controllerIndex)
    : CLightControl(controllerIndex), m_dMappingRatio(lightcontrol::kSp200DefaultRatio),
      m_nMappingLevelLow(0), m_pMonitor(std::make_shared<CSp200PortMonitor>()) {}

CLightControl_SP200::CLightControl_SP200(const CLightControl_SP200& other) = default;

CLightControl_SP200& CLightControl_SP200::operator=(const CLightControl_SP200& other) = default;

CLightControl_SP200::~CLightControl_SP200() {
    // Only the last copy stops the shared monitor; the monitor's destructor would do the same.
    if (m_bConnected && m_pMonitor.use_count() == 1)
        Disconnect();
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
    m_bConnected =
        m_pMonitor->InitPort(nullptr, static_cast<unsigned int>(port),
                             static_cast<unsigned int>(m_LightControlInfo.m_nBaudRate), 'N', 8, 1,
                             lcwin::EV_RXCHAR | lcwin::EV_CTS, kSendBufferSize);
    if (!m_bConnected)
        return 0;
    m_nPortIndex = port;
    m_nBaudRate = m_LightControlInfo.m_nBaudRate;
    m_pMonitor->StartMonitoring();
    // Written before any level frame may take its place.
    m_pMonitor->WriteToPort(lightcontrol::kSp200StartFrame.data(),
                            static_cast<unsigned int>(lightcontrol::kSp200StartFrame.size()),
                            CSp200PortMonitor::SendOrder::Whole);
    return 1;
}

long CLightControl_SP200::ConnectEx(const CLightControlInfo&) {
    return 1;
}

void CLightControl_SP200::Disconnect() {
    if (!m_bConnected)
        return;
    m_pMonitor->Close();
    m_bConnected = 0;
}

void CLightControl_SP200::DisconnectEx() {}

int CLightControl_SP200::GetLightLevel(double& level, int) const {
    if (!m_bConnected)
        return 0;
    level = static_cast<double>(m_nMappingLevelLow);
    return 1;
}

int CLightControl_SP200::GetLightLevel(int& level, int) const {
    if (!m_bConnected)
        return 0;
    level = m_nMappingLevelLow;
    return 1;
}

int CLightControl_SP200::GetLightStatus(int&, int) const {
    return 1;
}

int CLightControl_SP200::SetLightLevel(double level, int) {
    // A level that is not a number an int can hold is refused rather than saturated.
    if (!m_bConnected || !lightcontrol::Sp200LevelAccepted(level))
        return 0;
    const auto frame =
        lightcontrol::Sp200LevelFrame(lightcontrol::Sp200DeviceValue(level, m_dMappingRatio));
    m_pMonitor->WriteToPort(frame.data(), static_cast<unsigned int>(frame.size()));
    return 1;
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
    return m_bConnected ? 1 : 0;
}

int CLightControl_SP200::SetLightAllOff() {
    return m_bConnected ? 1 : 0;
}

int CLightControl_SP200::SetLightOn() {
    return 0;
}

int CLightControl_SP200::SetLightOff() {
    return 0;
}
