/*
 * Runs a one-command controller over the port that the object itself is. Connect opens and bounds
 * the port and only then raises the connection flag, which the level and status setters test
 * before acting. A level is framed, written and then stored, and the getters answer from that
 * stored value. The remaining setters and switches send nothing.
 */
#include "drivers/serial/CLightControl_PSD1010.h"

#include "drivers/common/internal/LevelFromDouble.h"
#include "drivers/common/internal/SerialDriverPort.h"
#include "drivers/serial/internal/Psd1010Frames.h"
#include "lightcontrol/internal/PortName.h"

#include <optional>

CLightControl_PSD1010::CLightControl_PSD1010(int controllerIndex)
    : CLightControl(controllerIndex), CSerial(), m_nLightLevel(0), m_nLightStatus(0) {
    // Reported only until a Connect succeeds, which replaces it with the record's rate.
    m_nBaudRate = 9600;
}

CLightControl_PSD1010::CLightControl_PSD1010(const CLightControl_PSD1010& other) = default;

CLightControl_PSD1010&
CLightControl_PSD1010::operator=(const CLightControl_PSD1010& other) = default;

CLightControl_PSD1010::~CLightControl_PSD1010() {
    // A virtual call inside a destructor runs this class's Disconnect, even if a derived class
    // overrides it.
    Disconnect();
}

int CLightControl_PSD1010::Connect(const CLightControlInfo& info) {
    // Stored before any check, so the new record stays even when this Connect fails.
    m_LightControlInfo = info;
    const int port = lightcontrol::PortNumberFromText(m_LightControlInfo.m_strConnectionPort);
    // Returns before the port is touched: the port, the flag and the reported rate stay as they
    // were.
    if (port < 1)
        return 0;
    const lcwin::CString name =
        lightcontrol::ComPortName(port, lightcontrol::PortNameForm::ComAlways);
    // A port still open from an earlier Connect would make the new open fail.
    if (IsOpen())
        Close();
    // The record's bit rate goes to the open as the input-queue size; the line keeps the
    // configuration that the open applies.
    if (Open(name, static_cast<unsigned long>(m_LightControlInfo.m_nBaudRate), 0, true) != 0) {
        // Any earlier port has been closed by now, so a flag left at 1 would claim a connection
        // that is gone.
        m_bConnected = 0;
        return 0;
    }
    // Writes are bounded at the rate the line runs; without the limit there is no connection.
    if (lightcontrol::BoundFrameWrites(GetCommHandle()) != 0)
        return lightcontrol::FailConnect(*this);
    // Set only after both the open and the write limit succeeded; the port index and rate keep
    // their former values on the failure paths above.
    m_bConnected = 1;
    m_nPortIndex = port;
    m_nBaudRate = m_LightControlInfo.m_nBaudRate;
    return 1;
}

long CLightControl_PSD1010::ConnectEx(const CLightControlInfo&) {
    return 1;
}

void CLightControl_PSD1010::Disconnect() {
    lightcontrol::DisconnectDriverPort(*this);
}

void CLightControl_PSD1010::DisconnectEx() {}

int CLightControl_PSD1010::GetLightLevel(double& level, int) const {
    return lightcontrol::ReportStored(*this, m_nLightLevel, level);
}

int CLightControl_PSD1010::GetLightLevel(int& level, int) const {
    return lightcontrol::ReportStored(*this, m_nLightLevel, level);
}

int CLightControl_PSD1010::GetLightStatus(int& status, int) const {
    return lightcontrol::ReportStored(*this, m_nLightStatus, status);
}

// 99.9 acts as 99 and -0.5 as 0. The int argument selects the int overload, so this does not call
// itself.
int CLightControl_PSD1010::SetLightLevel(double level, int channel) {
    const std::optional<int> whole = lightcontrol::TruncatedLevel(level);
    return whole ? SetLightLevel(*whole, channel) : 0;
}

int CLightControl_PSD1010::SetLightLevel(int level, int) {
    if (!m_bConnected)
        return 0;
    if (!lightcontrol::WriteDriverFrame(*this, lightcontrol::Psd1010LevelFrame(level)))
        return 0;
    // Stored after the write, so a failed frame leaves the previous level to be reported. Level 7
    // goes out as w007 and is stored as 7.
    m_nLightLevel = level;
    return 1;
}

int CLightControl_PSD1010::SetLightStatus(int status, int) {
    if (!m_bConnected)
        return 0;
    m_nLightStatus = status;
    return 1;
}

int CLightControl_PSD1010::SetAllLightLevel(int) {
    return 1;
}

int CLightControl_PSD1010::SetLightOn(int) {
    return m_bConnected ? 1 : 0;
}

int CLightControl_PSD1010::SetLightOff(int) {
    return m_bConnected ? 1 : 0;
}

int CLightControl_PSD1010::SetLightAllOn() {
    return m_bConnected ? 1 : 0;
}

int CLightControl_PSD1010::SetLightAllOff() {
    return m_bConnected ? 1 : 0;
}

int CLightControl_PSD1010::SetLightOn() {
    return m_bConnected ? 1 : 0;
}

int CLightControl_PSD1010::SetLightOff() {
    return m_bConnected ? 1 : 0;
}
