/*
 * Forwards light requests to the shared PD-series helpers, handing them this object as the port
 * together with the stored field to update. A single level and a single status serve all channels,
 * so the getters ignore their channel argument and report the last value stored. Setting channel 0
 * to 50 and then channel 1 to 80 makes both read 80.
 */
#include "drivers/serial/CLightControl_KSVision_PDSeries.h"

#include "drivers/common/internal/LevelFromDouble.h"
#include "drivers/common/internal/SerialDriverPort.h"
#include "drivers/serial/internal/PdSeriesProtocol.h"

#include <optional>

using namespace lightcontrol;

// Connect does not send the initial level of 100, so until a level is set the getters report a
// value the controller was never given.
CLightControl_KSVision_PDSeries::CLightControl_KSVision_PDSeries(int controllerIndex)
    : CLightControl(controllerIndex), m_nLightLevel(100), m_nLightStatus(0) {
    m_nPortIndex = 1;
    m_nBaudRate = 9600;
}

CLightControl_KSVision_PDSeries::CLightControl_KSVision_PDSeries(
    const CLightControl_KSVision_PDSeries& other) = default;

CLightControl_KSVision_PDSeries&
CLightControl_KSVision_PDSeries::operator=(const CLightControl_KSVision_PDSeries& other) = default;

CLightControl_KSVision_PDSeries::~CLightControl_KSVision_PDSeries() {
    DisconnectDriverPort(*this);
}

int CLightControl_KSVision_PDSeries::Connect(const CLightControlInfo& info) {
    m_LightControlInfo = info;
    // Success means only that the connect command went out; no reply is read here. GetStatus is
    // the call that judges an answer.
    return ConnectDriverPort(*this, CSerial::EBaud9600,
                             [this] { return WriteDriverFrame(*this, PdConnectFrame()); });
}

long CLightControl_KSVision_PDSeries::ConnectEx(const CLightControlInfo&) {
    return 1;
}

void CLightControl_KSVision_PDSeries::Disconnect() {
    DisconnectDriverPort(*this);
}

void CLightControl_KSVision_PDSeries::DisconnectEx() {}

int CLightControl_KSVision_PDSeries::GetLightLevel(double& level, int) const {
    return ReportStored(*this, m_nLightLevel, level);
}

int CLightControl_KSVision_PDSeries::GetLightLevel(int& level, int) const {
    return ReportStored(*this, m_nLightLevel, level);
}

int CLightControl_KSVision_PDSeries::GetLightStatus(int& status, int) const {
    return ReportStored(*this, m_nLightStatus, status);
}

int CLightControl_KSVision_PDSeries::SetLightLevel(double level, int channel) {
    // Truncation after adding 0.5 differs from rounding below zero: -1.2 becomes -0.7 and then 0,
    // which is accepted, while -1.5 becomes -1 and is refused.
    const std::optional<int> whole = HalfAddedLevel(level);
    return whole ? SetLightLevel(*whole, channel) : 0;
}

int CLightControl_KSVision_PDSeries::SetLightLevel(int level, int channel) {
    // Level 100 on channel 0 goes out as "C164", since 100 is 64 in hex.
    return PdSetLevel(*this, level, channel, m_nLightLevel);
}

int CLightControl_KSVision_PDSeries::SetLightStatus(int status, int channel) {
    return PdSetStatus(*this, status, channel, m_nLightStatus);
}

int CLightControl_KSVision_PDSeries::SetAllLightLevel(int level) {
    return PdSetAllLevel(*this, level, m_nLightLevel);
}

int CLightControl_KSVision_PDSeries::SetLightOn(int channel) {
    // m_nLightStatus is not passed, so GetLightStatus does not follow this switch; SetLightStatus
    // sends the same command and does record it.
    return PdSwitch(*this, true, channel);
}

int CLightControl_KSVision_PDSeries::SetLightOff(int channel) {
    return PdSwitch(*this, false, channel);
}

int CLightControl_KSVision_PDSeries::SetLightAllOn() {
    return m_bConnected ? 1 : 0;
}
int CLightControl_KSVision_PDSeries::SetLightAllOff() {
    return m_bConnected ? 1 : 0;
}

int CLightControl_KSVision_PDSeries::GetStatus(int& status, CString& text) {
    // This is no passive query: it replaces the stored connection record, so a caller that needs
    // the earlier settings must keep them and call Connect again.
    return PdRunStatusProbe(*this, PdEmptyLineFrame(), JudgeKSVisionReply, status, text);
}

int CLightControl_KSVision_PDSeries::SetLightOn() {
    return m_bConnected ? 1 : 0;
}
int CLightControl_KSVision_PDSeries::SetLightOff() {
    return m_bConnected ? 1 : 0;
}
