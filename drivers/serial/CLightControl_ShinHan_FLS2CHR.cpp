/*
 * Maps light-control calls onto a controller with one level for all channels, using the port that
 * the object itself is. Connect opens the port and sends the connect command; a level is then
 * framed, written and stored, in that order. The status lives only in the driver, and the
 * switching operations change neither the driver nor the controller.
 */
#include "drivers/serial/CLightControl_ShinHan_FLS2CHR.h"

#include "drivers/common/internal/LevelFromDouble.h"
#include "drivers/common/internal/SerialDriverPort.h"
#include "drivers/serial/internal/ShinHanFls2chrFrames.h"

#include <optional>

using namespace lightcontrol;

CLightControl_ShinHan_FLS2CHR::CLightControl_ShinHan_FLS2CHR(int controllerIndex)
    : CLightControl(controllerIndex), m_nLightLevel(1), m_nLightStatus(0) {
    m_nPortIndex = 1;
    m_nBaudRate = 38400;
}

CLightControl_ShinHan_FLS2CHR::CLightControl_ShinHan_FLS2CHR(
    const CLightControl_ShinHan_FLS2CHR& other) = default;

CLightControl_ShinHan_FLS2CHR&
CLightControl_ShinHan_FLS2CHR::operator=(const CLightControl_ShinHan_FLS2CHR& other) = default;

CLightControl_ShinHan_FLS2CHR::~CLightControl_ShinHan_FLS2CHR() {
    DisconnectDriverPort(*this);
}

int CLightControl_ShinHan_FLS2CHR::Connect(const CLightControlInfo& info) {
    m_LightControlInfo = info;
    // The line rate is the constant 9600, not the record's. The connect command is handed over as
    // a callable so that it can be written once the port is open.
    return ConnectDriverPort(*this, CSerial::EBaud9600,
                             [this] { return WriteDriverFrame(*this, Fls2chrConnectFrame()); });
}

long CLightControl_ShinHan_FLS2CHR::ConnectEx(const CLightControlInfo&) {
    return 1;
}

void CLightControl_ShinHan_FLS2CHR::Disconnect() {
    DisconnectDriverPort(*this);
}

void CLightControl_ShinHan_FLS2CHR::DisconnectEx() {}

int CLightControl_ShinHan_FLS2CHR::GetLightLevel(double& level, int) const {
    return ReportStored(*this, m_nLightLevel, level);
}

int CLightControl_ShinHan_FLS2CHR::GetLightLevel(int& level, int) const {
    return ReportStored(*this, m_nLightLevel, level);
}

int CLightControl_ShinHan_FLS2CHR::GetLightStatus(int& status, int) const {
    return ReportStored(*this, m_nLightStatus, status);
}

// Takes the floor of the level plus 0.5: 99.5 gives 100, and -0.6 gives floor(-0.1), which is -1.
// A level that is not finite returns 0 with nothing sent.
int CLightControl_ShinHan_FLS2CHR::SetLightLevel(double level, int channel) {
    const std::optional<int> whole = RoundedLevel(level);
    return whole ? SetLightLevel(*whole, channel) : 0;
}

int CLightControl_ShinHan_FLS2CHR::SetLightLevel(int level, int) {
    if (!m_bConnected)
        return 0;
    if (!WriteDriverFrame(*this, Fls2chrLevelFrame(level)))
        return 0;
    // Reached only when the frame was written; after a failure the getters still report the
    // previous level. The digits are padded to three, so 25 is sent as A025.
    m_nLightLevel = level;
    return 1;
}

int CLightControl_ShinHan_FLS2CHR::SetLightStatus(int status, int) {
    if (!m_bConnected)
        return 0;
    // Kept for GetLightStatus only; the value is not range-checked.
    m_nLightStatus = status;
    return 1;
}

// Returns 1 even when not connected and leaves the stored level unchanged.
int CLightControl_ShinHan_FLS2CHR::SetAllLightLevel(int) {
    return 1;
}
int CLightControl_ShinHan_FLS2CHR::SetLightOn(int) {
    return m_bConnected ? 1 : 0;
}
int CLightControl_ShinHan_FLS2CHR::SetLightOff(int) {
    return m_bConnected ? 1 : 0;
}
int CLightControl_ShinHan_FLS2CHR::SetLightAllOn() {
    return m_bConnected ? 1 : 0;
}
int CLightControl_ShinHan_FLS2CHR::SetLightAllOff() {
    return m_bConnected ? 1 : 0;
}
int CLightControl_ShinHan_FLS2CHR::SetLightOn() {
    return m_bConnected ? 1 : 0;
}
int CLightControl_ShinHan_FLS2CHR::SetLightOff() {
    return m_bConnected ? 1 : 0;
}
