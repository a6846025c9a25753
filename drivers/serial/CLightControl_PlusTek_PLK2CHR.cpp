#include "drivers/serial/CLightControl_PlusTek_PLK2CHR.h"

#include "drivers/common/internal/LevelFromDouble.h"
#include "drivers/serial/internal/PlusTekPlk2chrFrames.h"
#include "drivers/serial/internal/SerialDriverPort.h"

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
    DisconnectDriverPort(*this, m_bConnected);
}

int CLightControl_PlusTek_PLK2CHR::Connect(const CLightControlInfo& info) {
    m_LightControlInfo = info;
    if (!ConnectDriverPort(*this, m_LightControlInfo, CSerial::EBaud38400, m_nPortIndex,
                           m_nBaudRate, m_bConnected))
        return 0;
    WriteSerialFrame(*this, Plk2chrConnectFrame());
    return 1;
}

long CLightControl_PlusTek_PLK2CHR::ConnectEx(const CLightControlInfo&) {
    return 1;
}

void CLightControl_PlusTek_PLK2CHR::Disconnect() {
    DisconnectDriverPort(*this, m_bConnected);
}

void CLightControl_PlusTek_PLK2CHR::DisconnectEx() {}

int CLightControl_PlusTek_PLK2CHR::GetLightLevel(double& level, int) const {
    return ReportStored(m_bConnected, m_nLightLevel, level);
}

int CLightControl_PlusTek_PLK2CHR::GetLightLevel(int& level, int) const {
    return ReportStored(m_bConnected, m_nLightLevel, level);
}

int CLightControl_PlusTek_PLK2CHR::GetLightStatus(int& status, int) const {
    return ReportStored(m_bConnected, m_nLightStatus, status);
}

int CLightControl_PlusTek_PLK2CHR::SetLightLevel(double level, int channel) {
    return SetLightLevel(LevelRounded(level), channel);
}

int CLightControl_PlusTek_PLK2CHR::SetLightLevel(int level, int channel) {
    if (!m_bConnected)
        return 0;
    WriteSerialFrame(*this, Plk2chrLevelFrame(level, channel));
    m_nLightLevel = level;
    return 1;
}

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
