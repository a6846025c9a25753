#include "drivers/serial/CLightControl_Byon_ERI2.h"

#include "drivers/common/internal/LevelFromDouble.h"
#include "drivers/common/internal/SerialDriverPort.h"
#include "drivers/serial/internal/ByonEri2Frames.h"
#include "lightcontrol/internal/PortName.h"
#include "platform/internal/Comm.h"
#include "platform/internal/Kernel.h"

#include <optional>
#include <string>

namespace {
constexpr lcwin::DWORD kFileAttributeNormal = 0x00000080u;
constexpr lcwin::DWORD kBaudRate = 38400;
constexpr lcwin::BYTE kDataBits = 8;
constexpr lcwin::DWORD kReadIntervalMs = 100;
constexpr lcwin::DWORD kReadPerByteMs = 1;
constexpr lcwin::DWORD kReadConstantMs = 100;

// Applies 38400 baud, 8 data bits, no parity and no flow control; every other member of the
// port's block (the stop bits among them) keeps its value. Then the read time-outs and the
// frame write time-outs, so that a command that the port cannot take ends within its bound.
bool ConfigurePort(lcwin::HANDLE port) {
    lcwin::DCB dcb{};
    dcb.DCBlength = sizeof(lcwin::DCB);
    if (!lcwin::GetCommState(port, &dcb))
        return false;
    dcb.BaudRate = kBaudRate;
    dcb.ByteSize = kDataBits;
    dcb.Parity = NOPARITY;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    if (!lcwin::SetCommState(port, &dcb))
        return false;
    lcwin::COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = kReadIntervalMs;
    timeouts.ReadTotalTimeoutMultiplier = kReadPerByteMs;
    timeouts.ReadTotalTimeoutConstant = kReadConstantMs;
    lightcontrol::SetFrameWriteTimeouts(timeouts, static_cast<long>(kBaudRate));
    return lcwin::SetCommTimeouts(port, &timeouts) != 0;
}
} // namespace

CLightControl_Byon_ERI2::CLightControl_Byon_ERI2(int controllerIndex)
    : CLightControl(controllerIndex), CSerial(), m_hComm(nullptr), m_nLightLevel(0) {}

// A copy holds the port under a handle of its own (ShareHandle), so that each object closes only
// what it holds.
CLightControl_Byon_ERI2::CLightControl_Byon_ERI2(const CLightControl_Byon_ERI2& other)
    : CLightControl(other), CSerial(other), m_hComm(lcwin::ShareHandle(other.m_hComm)),
      m_nLightLevel(other.m_nLightLevel) {}

CLightControl_Byon_ERI2& CLightControl_Byon_ERI2::operator=(const CLightControl_Byon_ERI2& other) {
    if (this == &other)
        return *this;
    CLightControl::operator=(other);
    CSerial::operator=(other);
    m_hComm = lcwin::ShareHandle(other.m_hComm);
    m_nLightLevel = other.m_nLightLevel;
    return *this;
}

CLightControl_Byon_ERI2::~CLightControl_Byon_ERI2() {
    CloseComm();
}

void CLightControl_Byon_ERI2::CloseComm() {
    if (m_hComm != nullptr)
        lcwin::CloseHandle(m_hComm);
    m_hComm = nullptr;
}

int CLightControl_Byon_ERI2::Connect(const CLightControlInfo& info) {
    m_LightControlInfo = info;
    const int port = lightcontrol::PortNumberFromText(m_LightControlInfo.m_strConnectionPort);
    const lcwin::CString name =
        lightcontrol::ComPortName(port, lightcontrol::PortNameForm::ComAlways);
    // The port is opened without sharing: a handle still held would make the new open fail.
    CloseComm();
    lcwin::HANDLE handle = lcwin::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                              OPEN_EXISTING, kFileAttributeNormal, nullptr);
    if (handle == LCW_INVALID_HANDLE_VALUE || handle == nullptr)
        return 0;
    if (!ConfigurePort(handle)) {
        lcwin::CloseHandle(handle);
        return 0;
    }
    m_hComm = handle;
    m_nLightLevel = m_LightControlInfo.m_nInitialValue;
    return 1;
}

long CLightControl_Byon_ERI2::ConnectEx(const CLightControlInfo&) {
    return 1;
}

void CLightControl_Byon_ERI2::Disconnect() {
    CloseComm();
}

void CLightControl_Byon_ERI2::DisconnectEx() {}

int CLightControl_Byon_ERI2::WriteCommand(const void* data, lcwin::DWORD size) {
    lcwin::DWORD written = 0;
    const long error = lcwin::WriteFile(m_hComm, data, size, &written, nullptr)
                           ? 0
                           : static_cast<long>(lcwin::GetLastError());
    const long code = lightcontrol::FinishFrameWrite(m_hComm, error, written, size);
    if (lightcontrol::PortGone(code))
        CloseComm();
    return code == 0 ? 1 : 0;
}

int CLightControl_Byon_ERI2::OnOffLightControler(int channel, int state) {
    if (m_hComm == nullptr)
        return 0;
    const auto command = lightcontrol::ByonSwitchFrame(channel, state);
    return WriteCommand(command.data(), static_cast<lcwin::DWORD>(command.size()));
}

int CLightControl_Byon_ERI2::GetLightLevel(double& level, int) const {
    int value = 0;
    GetLightLevel(value, 0);
    level = static_cast<double>(value);
    return 1;
}

int CLightControl_Byon_ERI2::GetLightLevel(int& level, int) const {
    level = m_nLightLevel;
    return 1;
}

int CLightControl_Byon_ERI2::GetLightStatus(int& status, int) const {
    status = (m_hComm == nullptr) ? 1 : 0;
    return 1;
}

int CLightControl_Byon_ERI2::SetLightLevel(double level, int) {
    const std::optional<int> whole = lightcontrol::TruncatedLevel(level);
    return whole ? SetLightLevel(*whole, 0) : 0;
}

int CLightControl_Byon_ERI2::SetLightLevel(int level, int channel) {
    const int switched = OnOffLightControler(channel, 1);
    // Closed before, or by the switch command because the line went away.
    if (m_hComm == nullptr)
        return 0;
    // Both commands are tried; the call counts as done only when both went out whole. The stored
    // level follows the brightness command that reached the controller, even when the switch
    // command before it did not.
    const auto command = lightcontrol::ByonBrightnessFrame(channel, level);
    if (!WriteCommand(command.data(), static_cast<lcwin::DWORD>(command.size())))
        return 0;
    m_nLightLevel = level;
    return switched ? 1 : 0;
}

int CLightControl_Byon_ERI2::SetLightStatus(int, int) {
    return 1;
}

int CLightControl_Byon_ERI2::SetAllLightLevel(int) {
    return 1;
}

int CLightControl_Byon_ERI2::SetLightOn(int) {
    return 1;
}

int CLightControl_Byon_ERI2::SetLightOff(int) {
    return 1;
}

int CLightControl_Byon_ERI2::SetLightAllOn() {
    return m_bConnected ? 1 : 0;
}

int CLightControl_Byon_ERI2::SetLightAllOff() {
    return m_bConnected ? 1 : 0;
}

int CLightControl_Byon_ERI2::SetLightOn() {
    return 1;
}

int CLightControl_Byon_ERI2::SetLightOff() {
    return 1;
}
