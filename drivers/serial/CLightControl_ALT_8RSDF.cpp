/*
 * Turns level and on/off requests into one serial frame per channel and mirrors the outcome in two
 * arrays indexed by channel. The public calls check the connected flag and channel first, send
 * through the shared port helpers, and update an array only after the frame went out. Switching
 * off sends level 0 but leaves the stored level alone, so a later switch-on can send it again.
 * Connect and ConnectEx must come first, and both finish by running the all-on sequence over the
 * open port.
 */
#include "drivers/serial/CLightControl_ALT_8RSDF.h"

#include "drivers/common/internal/LevelFromDouble.h"
#include "drivers/common/internal/SerialDriverPort.h"
#include "drivers/serial/internal/AltFrames.h"
#include "lightcontrol/internal/PortName.h"
#include "platform/internal/Kernel.h"

#include <optional>

namespace {
constexpr int kChannelCount = 8;
constexpr int kMaxLevel = 255;
constexpr lcwin::DWORD kSwitchPauseMs = 10;
// The code ConnectEx reports for a port number that names no port (as for a missing device).
constexpr long kNoSuchPort = 2;
constexpr long kVirtualModeIndexOne = 100;
constexpr long kVirtualMode = 10;
constexpr long kStartupTimedOut = static_cast<long>(ERROR_TIMEOUT);
constexpr long kLineGone = static_cast<long>(ERROR_DEVICE_NOT_CONNECTED);

// Guards the array indexing, so it has to run before any m_nLightLevel[channel] or
// m_nLightStatus[channel].
bool ValidChannel(int channel) {
    return channel >= 0 && channel < kChannelCount;
}
} // namespace

CLightControl_ALT_8RSDF::CLightControl_ALT_8RSDF(int controllerIndex)
    : CLightControl(controllerIndex), CSerial(), m_nLightLevel{}, m_nLightStatus{} {
    m_nBaudRate = 19200;
}

// The arrays are copied by value: after the copy, each object tracks its own levels and statuses
// although both write to the same port.
CLightControl_ALT_8RSDF::CLightControl_ALT_8RSDF(const CLightControl_ALT_8RSDF& other) = default;

CLightControl_ALT_8RSDF&
CLightControl_ALT_8RSDF::operator=(const CLightControl_ALT_8RSDF& other) = default;

CLightControl_ALT_8RSDF::~CLightControl_ALT_8RSDF() {
    SwitchOffAndClose();
}

int CLightControl_ALT_8RSDF::Connect(const CLightControlInfo& info) {
    m_LightControlInfo = info;
    // SetLightAllOn returns 0 while m_bConnected is clear, so the callback can only succeed once
    // the port step has set that flag. On a new object the stored levels are all 0, so this sends
    // eight level-0 frames and still sets each status to 1.
    return lightcontrol::ConnectDriverPort(*this, EBaud19200, [this] { return SetLightAllOn(); });
}

long CLightControl_ALT_8RSDF::ConnectEx(const CLightControlInfo& info) {
    m_LightControlInfo = info;
    const int port = lightcontrol::PortNumberFromText(m_LightControlInfo.m_strConnectionPort);
    // Checked before the virtual-mode test, so a record that does not use the device still needs a
    // valid port name.
    if (port < 1)
        return kNoSuchPort;
    if (m_LightControlInfo.m_nUseDevice != 1) {
        m_bVirtualMode = 1;
        return m_LightControlInfo.m_nIndex == 1 ? kVirtualModeIndexOne : kVirtualMode;
    }
    const long error = lightcontrol::OpenDriverPort(*this, port, EBaud19200);
    if (error != 0)
        return error;
    m_bVirtualMode = 0;
    // The virtual flag is cleared only after a successful open; a failed open leaves it as it was.
    if (!SetLightAllOn()) {
        // A line that went away closed the port already; otherwise a frame ran out of time.
        const long failed = IsOpen() ? kStartupTimedOut : kLineGone;
        // IsOpen has to be read before this call, which closes the port and would make both
        // failures look like a lost line.
        lightcontrol::FailConnect(*this);
        return failed;
    }
    return 0;
}

void CLightControl_ALT_8RSDF::Disconnect() {
    SwitchOffAndClose();
}

void CLightControl_ALT_8RSDF::DisconnectEx() {
    Disconnect();
}

void CLightControl_ALT_8RSDF::SwitchOffAndClose() {
    // The result of SetLightAllOff is dropped, so a failed switch-off frame does not stop the
    // close.
    lightcontrol::DisconnectDriverPort(*this, [this] { SetLightAllOff(); });
}

int CLightControl_ALT_8RSDF::GetLightLevel(double& level, int channel) const {
    int value = 0;
    if (!GetLightLevel(value, channel))
        return 0;
    level = static_cast<double>(value);
    return 1;
}

int CLightControl_ALT_8RSDF::GetLightLevel(int& level, int channel) const {
    if (!ValidChannel(channel))
        return 0;
    return lightcontrol::ReportStored(*this, m_nLightLevel[channel], level);
}

int CLightControl_ALT_8RSDF::GetLightStatus(int& status, int channel) const {
    if (!ValidChannel(channel))
        return 0;
    return lightcontrol::ReportStored(*this, m_nLightStatus[channel], status);
}

int CLightControl_ALT_8RSDF::SetLightLevel(double level, int channel) {
    // For example, 254.5 becomes 255 and is sent, while 255.5 becomes 256 and is refused by the
    // int form.
    const std::optional<int> whole = lightcontrol::RoundedLevel(level);
    return whole ? SetLightLevel(*whole, channel) : 0;
}

int CLightControl_ALT_8RSDF::SetLightLevel(int level, int channel) {
    // Taken as unsigned, a negative level is above the range too.
    if (!m_bConnected || !ValidChannel(channel) ||
        static_cast<unsigned>(level) > static_cast<unsigned>(kMaxLevel))
        return 0;
    if (!lightcontrol::WriteDriverFrame(*this, lightcontrol::AltLevelFrame(channel, level)))
        return 0;
    // The status is not touched here: a level set on a channel that was switched off goes out at
    // once, yet its status stays 0.
    m_nLightLevel[channel] = level;
    return 1;
}

int CLightControl_ALT_8RSDF::SetLightStatus(int status, int channel) {
    if (!m_bConnected || !ValidChannel(channel))
        return 0;
    m_nLightStatus[channel] = status;
    return 1;
}

int CLightControl_ALT_8RSDF::SetAllLightLevel(int) {
    return 1;
}

int CLightControl_ALT_8RSDF::SetLightOn(int channel) {
    if (!m_bConnected || !ValidChannel(channel))
        return 0;
    // With a stored level of 120, SetLightOff sends 0 and this sends 120 again.
    if (!lightcontrol::WriteDriverFrame(
            *this, lightcontrol::AltLevelFrame(channel, m_nLightLevel[channel])))
        return 0;
    m_nLightStatus[channel] = 1;
    return 1;
}

int CLightControl_ALT_8RSDF::SetLightOff(int channel) {
    if (!m_bConnected || !ValidChannel(channel))
        return 0;
    if (!lightcontrol::WriteDriverFrame(*this, lightcontrol::AltLevelFrame(channel, 0)))
        return 0;
    m_nLightStatus[channel] = 0;
    return 1;
}

int CLightControl_ALT_8RSDF::SetLightAllOn() {
    if (!m_bConnected)
        return 0;
    return lightcontrol::StepChannelsWithPause(kChannelCount, kSwitchPauseMs,
                                               [this](int channel) { return SetLightOn(channel); });
}

int CLightControl_ALT_8RSDF::SetLightAllOff() {
    if (!m_bConnected)
        return 0;
    return lightcontrol::StepChannelsWithPause(
        kChannelCount, kSwitchPauseMs, [this](int channel) { return SetLightOff(channel); });
}

int CLightControl_ALT_8RSDF::SetLightOn() {
    return 1;
}

int CLightControl_ALT_8RSDF::SetLightOff() {
    return 1;
}
