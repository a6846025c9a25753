/*
 * Drives the two channels by writing one frame per command and keeps a single level and status as
 * its record, since nothing is read back. Connect hands the switch-on step to the shared port
 * helper, and Disconnect and the destructor both go through SwitchOffAndClose. Operations that
 * send check m_bConnected first, and a level is stored only after its frame went out whole, so a
 * failed write leaves the previous one in place.
 */
#include "drivers/serial/CLightControl_ALT_2RSD.h"

#include "drivers/common/internal/LevelFromDouble.h"
#include "drivers/common/internal/SerialDriverPort.h"
#include "drivers/serial/internal/AltFrames.h"
#include "platform/internal/Kernel.h"

#include <optional>

namespace {
constexpr int kChannelCount = 2;
constexpr int kMaxLevel = 255;
constexpr lcwin::DWORD kSwitchPauseMs = 10;
constexpr lcwin::DWORD kOffPauseMs = 200;
} // namespace

CLightControl_ALT_2RSD::CLightControl_ALT_2RSD(int controllerIndex)
    : CLightControl(controllerIndex), CSerial(), m_nLightLevel(0), m_nLightStatus(0) {
    m_nBaudRate = 19200;
}

CLightControl_ALT_2RSD::CLightControl_ALT_2RSD(const CLightControl_ALT_2RSD& other) = default;

CLightControl_ALT_2RSD&
CLightControl_ALT_2RSD::operator=(const CLightControl_ALT_2RSD& other) = default;

CLightControl_ALT_2RSD::~CLightControl_ALT_2RSD() {
    SwitchOffAndClose();
}

int CLightControl_ALT_2RSD::Connect(const CLightControlInfo& info) {
    m_LightControlInfo = info;
    // SetLightAllOn returns 0 while m_bConnected is false, so this step can succeed only once the
    // port helper has marked the driver connected.
    return lightcontrol::ConnectDriverPort(*this, EBaud19200, [this] { return SetLightAllOn(); });
}

long CLightControl_ALT_2RSD::ConnectEx(const CLightControlInfo&) {
    return 1;
}

void CLightControl_ALT_2RSD::Disconnect() {
    SwitchOffAndClose();
}

void CLightControl_ALT_2RSD::DisconnectEx() {}

void CLightControl_ALT_2RSD::SwitchOffAndClose() {
    // The off frames must go out before the port closes, as SetLightLevel refuses without a
    // connection. Each one written also stores 0 as the shared level, so the switch-on frames of a
    // later Connect carry 0. The two pauses hold the calling thread for about 400 ms.
    lightcontrol::DisconnectDriverPort(*this, [this] {
        lightcontrol::StepChannelsWithPause(
            kChannelCount, kOffPauseMs, [this](int channel) { return SetLightLevel(0, channel); });
    });
}

int CLightControl_ALT_2RSD::GetLightLevel(double& level, int) const {
    return lightcontrol::ReportStored(*this, m_nLightLevel, level);
}

int CLightControl_ALT_2RSD::GetLightLevel(int& level, int) const {
    return lightcontrol::ReportStored(*this, m_nLightLevel, level);
}

int CLightControl_ALT_2RSD::GetLightStatus(int& status, int) const {
    return lightcontrol::ReportStored(*this, m_nLightStatus, status);
}

int CLightControl_ALT_2RSD::SetLightLevel(double level, int channel) {
    // The range check comes after rounding: 255.4 becomes 255 and is sent, while 255.5 becomes 256
    // and is refused by the int form.
    const std::optional<int> whole = lightcontrol::RoundedLevel(level);
    return whole ? SetLightLevel(*whole, channel) : 0;
}

int CLightControl_ALT_2RSD::SetLightLevel(int level, int channel) {
    // Taken as unsigned, a negative level is above the range too.
    if (!m_bConnected || static_cast<unsigned>(level) > static_cast<unsigned>(kMaxLevel))
        return 0;
    if (!lightcontrol::WriteDriverFrame(*this, lightcontrol::AltLevelFrame(channel, level)))
        return 0;
    m_nLightLevel = level;
    return 1;
}

int CLightControl_ALT_2RSD::SetLightStatus(int status, int) {
    if (!m_bConnected)
        return 0;
    m_nLightStatus = status;
    return 1;
}

int CLightControl_ALT_2RSD::SetAllLightLevel(int) {
    return 1;
}

int CLightControl_ALT_2RSD::SetLightOn(int channel) {
    if (!m_bConnected)
        return 0;
    // The level is the shared one, whichever channel it was set for: after 100 on channel 0 and 50
    // on channel 1, switching on channel 0 sends "L0050" CR LF.
    return lightcontrol::WriteDriverFrame(*this,
                                          lightcontrol::AltSwitchFrame(channel, m_nLightLevel))
               ? 1
               : 0;
}

int CLightControl_ALT_2RSD::SetLightOff(int channel) {
    if (!m_bConnected)
        return 0;
    // m_nLightLevel is left alone, so a following SetLightOn brings back the level used before.
    return lightcontrol::WriteDriverFrame(*this, lightcontrol::AltSwitchFrame(channel, 0)) ? 1 : 0;
}

int CLightControl_ALT_2RSD::SetLightAllOn() {
    if (!m_bConnected)
        return 0;
    return lightcontrol::StepChannelsWithPause(kChannelCount, kSwitchPauseMs,
                                               [this](int channel) { return SetLightOn(channel); });
}

int CLightControl_ALT_2RSD::SetLightAllOff() {
    if (!m_bConnected)
        return 0;
    return lightcontrol::StepChannelsWithPause(
        kChannelCount, kSwitchPauseMs, [this](int channel) { return SetLightOff(channel); });
}

int CLightControl_ALT_2RSD::SetLightOn() {
    return 1;
}

int CLightControl_ALT_2RSD::SetLightOff() {
    return 1;
}
