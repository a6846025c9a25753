/*
 * Turns the controller calls into whole-table frames sent through one transmitter object. Connect
 * opens the port and reports success only once the all-off frame has gone out; the sending calls
 * then test the port state first, and a level is stored only after its frame was written. The port
 * state is common to all copies, but level and status are kept per copy, so one copy can read back
 * an older level than another has just sent.
 */
#include "drivers/engines/CLightControl_PlusTek_STB64C.h"

#include "drivers/common/internal/LevelFromDouble.h"
#include "drivers/engines/internal/CLightTransmitPlustech.h"
#include "lightcontrol/internal/PortName.h"

#include <cstdint>
#include <optional>

namespace {
constexpr int kChannelCount = 8;

// The cast turns a negative channel into a huge number (-1 becomes 4294967295), so one comparison
// rejects both ends.
bool ChannelInRange(int channel) {
    return static_cast<unsigned>(channel) < kChannelCount;
}
} // namespace

CLightControl_PlusTek_STB64C::CLightControl_PlusTek_STB64C(int controllerIndex)
    : CLightControl(controllerIndex), m_pTransmitter(std::make_shared<CLightTransmitPlustech>()),
      m_nLightLevel(0), m_nLightStatus(0) {}

CLightControl_PlusTek_STB64C::CLightControl_PlusTek_STB64C(
    const CLightControl_PlusTek_STB64C& other) = default;

// Assigning gives up this object's former transmitter; if no other copy holds it, it is destroyed
// and its port closes.
CLightControl_PlusTek_STB64C&
CLightControl_PlusTek_STB64C::operator=(const CLightControl_PlusTek_STB64C& other) = default;

// The transmitter's destructor closes the port when the last copy lets it go.
CLightControl_PlusTek_STB64C::~CLightControl_PlusTek_STB64C() = default;

bool CLightControl_PlusTek_STB64C::IsPortOpen() const {
    return m_pTransmitter && m_pTransmitter->m_bPortOpen != 0;
}

int CLightControl_PlusTek_STB64C::Connect(const CLightControlInfo& info) {
    // Stored before the checks, so a Connect that returns 0 has still replaced the record.
    m_LightControlInfo = info;
    if (IsPortOpen())
        return 0;
    const int port = lightcontrol::PortNumberFromText(m_LightControlInfo.m_strConnectionPort);
    if (port < 1 || !m_pTransmitter)
        return 0;
    if (!m_pTransmitter->OpenPort(port, m_LightControlInfo.m_nBaudRate))
        return 0;
    if (m_pTransmitter->SendAllOnOff(0))
        return 1;
    // The controller did not get its start-up frame: no connection.
    m_pTransmitter->ClosePort();
    return 0;
}

long CLightControl_PlusTek_STB64C::ConnectEx(const CLightControlInfo&) {
    return 1;
}

void CLightControl_PlusTek_STB64C::Disconnect() {
    if (!IsPortOpen())
        return;
    m_pTransmitter->ClosePort();
}

void CLightControl_PlusTek_STB64C::DisconnectEx() {}

int CLightControl_PlusTek_STB64C::GetLightLevel(double& level, int) const {
    int value = 0;
    if (!GetLightLevel(value, 0))
        return 0;
    level = static_cast<double>(value);
    return 1;
}

int CLightControl_PlusTek_STB64C::GetLightLevel(int& level, int) const {
    if (!IsPortOpen())
        return 0;
    level = m_nLightLevel;
    return 1;
}

int CLightControl_PlusTek_STB64C::GetLightStatus(int& status, int channel) const {
    if (!IsPortOpen() || !ChannelInRange(channel))
        return 0;
    status = m_nLightStatus;
    return 1;
}

int CLightControl_PlusTek_STB64C::SetLightLevel(double level, int channel) {
    const std::optional<int> whole = lightcontrol::HalfAddedLevel(level);
    return whole ? SetLightLevel(*whole, channel) : 0;
}

int CLightControl_PlusTek_STB64C::SetLightLevel(int level, int channel) {
    if (!IsPortOpen() || !ChannelInRange(channel))
        return 0;
    // The low 16 bits are taken before the limit of 10000 applies: 20000 is sent as 10000, -1
    // becomes 65535 and so 10000, but 65536 becomes 0.
    std::uint16_t word = static_cast<std::uint16_t>(static_cast<unsigned>(level) & 0xFFFFu);
    if (word > CLightTransmitPlustech::kLevelWordLimit)
        word = CLightTransmitPlustech::kLevelWordLimit;
    if (!m_pTransmitter->SendLevel(word))
        return 0;
    // Keeps the caller's value rather than the word sent: after 20000 a read-back gives 20000.
    m_nLightLevel = level;
    return 1;
}

int CLightControl_PlusTek_STB64C::SetLightStatus(int status, int channel) {
    if (!IsPortOpen() || !ChannelInRange(channel))
        return 0;
    m_nLightStatus = status;
    return 1;
}

int CLightControl_PlusTek_STB64C::SetAllLightLevel(int) {
    return 1;
}

// Forwards to the virtual form without arguments, so a derived class that overrides that one
// changes both.
int CLightControl_PlusTek_STB64C::SetLightOn(int) {
    return SetLightOn();
}

int CLightControl_PlusTek_STB64C::SetLightOff(int) {
    return SetLightOff();
}

int CLightControl_PlusTek_STB64C::SetLightAllOn() {
    return m_bConnected ? 1 : 0;
}

int CLightControl_PlusTek_STB64C::SetLightAllOff() {
    return m_bConnected ? 1 : 0;
}

int CLightControl_PlusTek_STB64C::SetLightOn() {
    if (!IsPortOpen())
        return 0;
    return m_pTransmitter->SendAllOnOff(1);
}

int CLightControl_PlusTek_STB64C::SetLightOff() {
    if (!IsPortOpen())
        return 0;
    return m_pTransmitter->SendAllOnOff(0);
}
