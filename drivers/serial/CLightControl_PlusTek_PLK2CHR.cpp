/*
 * Turns light-control calls into text commands on the port that the object itself is. Connect
 * opens the port and sends the switch-on command as part of the same step; after that a level is
 * framed, written and, if the write succeeds, stored for the getters. The other setters and
 * switches send nothing, so the level is the one thing that changes on the controller after
 * connecting.
 */
#include "drivers/serial/CLightControl_PlusTek_PLK2CHR.h"

#include "drivers/common/internal/LevelFromDouble.h"
#include "drivers/common/internal/SerialDriverPort.h"
#include "drivers/serial/internal/PlusTekPlk2chrFrames.h"

#include <optional>

using namespace lightcontrol;

CLightControl_PlusTek_PLK2CHR::CLightControl_PlusTek_PLK2CHR(int controllerIndex)
    : CLightControl(controllerIndex), m_nLightLevel(0), m_nLightStatus(0) {
    m_nPortIndex = 1;
    m_nBaudRate = 38400;
}

CLightControl_PlusTek_PLK2CHR::CLightControl_PlusTek_PLK2CHR(
    const CLightControl_PlusTek_PLK2CHR& other) = default;

CLightControl_PlusTek_PLK2CHR&
CLightControl_PlusTek_PLK2CHR::operator=(const CLightControl_PlusTek_PLK2CHR& other) = default;

CLightControl_PlusTek_PLK2CHR::~CLightControl_PlusTek_PLK2CHR() {
    DisconnectDriverPort(*this);
}

int CLightControl_PlusTek_PLK2CHR::Connect(const CLightControlInfo& info) {
    m_LightControlInfo = info;
    // The command is passed as a callable because the port is not open yet at this point. It is 17
    // bytes, about 4.4 ms at 38400 baud with 10 bits per byte.
    return ConnectDriverPort(*this, CSerial::EBaud38400,
                             [this] { return WriteDriverFrame(*this, Plk2chrConnectFrame()); });
}

long CLightControl_PlusTek_PLK2CHR::ConnectEx(const CLightControlInfo&) {
    return 1;
}

void CLightControl_PlusTek_PLK2CHR::Disconnect() {
    DisconnectDriverPort(*this);
}

void CLightControl_PlusTek_PLK2CHR::DisconnectEx() {}

int CLightControl_PlusTek_PLK2CHR::GetLightLevel(double& level, int) const {
    return ReportStored(*this, m_nLightLevel, level);
}

int CLightControl_PlusTek_PLK2CHR::GetLightLevel(int& level, int) const {
    return ReportStored(*this, m_nLightLevel, level);
}

int CLightControl_PlusTek_PLK2CHR::GetLightStatus(int& status, int) const {
    return ReportStored(*this, m_nLightStatus, status);
}

// Floor of the level plus 0.5: 99.5 gives 100 and 99.4 gives 99. A level beyond the int range,
// such as 1e10, returns 0 without reaching the int form.
int CLightControl_PlusTek_PLK2CHR::SetLightLevel(double level, int channel) {
    const std::optional<int> whole = RoundedLevel(level);
    return whole ? SetLightLevel(*whole, channel) : 0;
}

int CLightControl_PlusTek_PLK2CHR::SetLightLevel(int level, int channel) {
    if (!m_bConnected)
        return 0;
    // Level 120 on channel 1 goes out as "setbrightness 1 120" and CR; the channel is not shifted.
    if (!WriteDriverFrame(*this, Plk2chrLevelFrame(level, channel)))
        return 0;
    // One field serves all channels, so this replaces the level last set on another channel.
    m_nLightLevel = level;
    return 1;
}

// The status argument is dropped, so GetLightStatus keeps reporting the constructor's 0.
int CLightControl_PlusTek_PLK2CHR::SetLightStatus(int, int) {
    return m_bConnected ? 1 : 0;
}
int CLightControl_PlusTek_PLK2CHR::SetAllLightLevel(int) {
    return 1;
}
int CLightControl_PlusTek_PLK2CHR::SetLightOn(int) {
    return m_bConnected ? 1 : 0;
}
int CLightControl_PlusTek_PLK2CHR::SetLightOff(int) {
    return m_bConnected ? 1 : 0;
}
int CLightControl_PlusTek_PLK2CHR::SetLightAllOn() {
    return m_bConnected ? 1 : 0;
}
int CLightControl_PlusTek_PLK2CHR::SetLightAllOff() {
    return m_bConnected ? 1 : 0;
}
int CLightControl_PlusTek_PLK2CHR::SetLightOn() {
    return m_bConnected ? 1 : 0;
}
int CLightControl_PlusTek_PLK2CHR::SetLightOff() {
    return m_bConnected ? 1 : 0;
}
