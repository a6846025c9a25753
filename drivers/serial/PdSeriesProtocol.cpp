#include "drivers/serial/internal/PdSeriesProtocol.h"

#include "drivers/serial/internal/SerialPortSteps.h"
#include "platform/internal/Kernel.h"

#include <cstring>

namespace lightcontrol::pdseries {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

bool HasHexForm(int level) {
    return level >= 0 && level <= 255;
}

// The wire channel; computed wide so that the largest interface channel cannot overflow.
std::string WireChannel(int channel) {
    return std::to_string(static_cast<long long>(channel) + 1);
}

std::string HexLevel(int level) {
    return std::string{kHexDigits[level / 16], kHexDigits[level % 16]};
}

const char kEnd[] = "\r\n";

} // namespace

std::optional<std::string> LevelFrame(int level, int channel) {
    if (!HasHexForm(level))
        return std::nullopt;
    return "C" + WireChannel(channel) + HexLevel(level) + kEnd;
}

std::optional<std::string> AllLevelFrame(int level) {
    if (!HasHexForm(level))
        return std::nullopt;
    return "CT" + HexLevel(level) + kEnd;
}

std::string OnFrame(int channel) {
    return "H" + WireChannel(channel) + "ON" + kEnd;
}
std::string OffFrame(int channel) {
    return "H" + WireChannel(channel) + "OF" + kEnd;
}
std::string StatusQueryFrame() {
    return std::string("S102") + kEnd;
}
std::string ConnectFrame() {
    return std::string("CTON") + kEnd;
}
std::string EmptyLineFrame() {
    return kEnd;
}

int JudgeLFusionReply(const unsigned char* firstFour) {
    if (std::memcmp(firstFour, "R1OK", 4) == 0)
        return 1;
    if (std::memcmp(firstFour, "R1ER", 4) == 0)
        return 2;
    return 3;
}

int JudgeKSVisionReply(const unsigned char* firstFour) {
    return std::memcmp(firstFour, "RERR", 4) == 0 ? 1 : 3;
}

int SetLevel(CSerial& port, int connected, int level, int channel, int& storedLevel) {
    if (!connected)
        return 0;
    const std::optional<std::string> frame = LevelFrame(level, channel);
    if (!frame)
        return 0;
    WriteSerialFrame(port, *frame);
    storedLevel = level;
    return 1;
}

int SetAllLevel(CSerial& port, int connected, int level, int& storedLevel) {
    if (!connected)
        return 0;
    const std::optional<std::string> frame = AllLevelFrame(level);
    if (!frame)
        return 0;
    WriteSerialFrame(port, *frame);
    storedLevel = level;
    return 1;
}

int SetStatus(CSerial& port, int connected, int status, int channel, int& storedStatus) {
    if (!connected)
        return 0;
    WriteSerialFrame(port, status != 0 ? OnFrame(channel) : OffFrame(channel));
    storedStatus = status;
    return 1;
}

int Switch(CSerial& port, int connected, bool on, int channel) {
    if (!connected)
        return 0;
    WriteSerialFrame(port, on ? OnFrame(channel) : OffFrame(channel));
    return 1;
}

int RunStatusProbe(CLightControl& driver, CSerial& port, const CString& storedPortText,
                   const std::string& probe, int (*judge)(const unsigned char*), int& status,
                   CString& text) {
    CLightControlInfo test;
    test.m_nIndex = 0;
    test.m_strName = "TestLightControl";
    test.m_nControlType = -1;
    test.m_strConnectionPort = storedPortText;
    test.m_nBaudRate = 9600;
    test.m_nInitialValue = 100;
    test.m_nMinValue = 100;
    test.m_nMaxValue = 255;
    test.m_nOption = 0;
    test.m_nUseDevice = 1;
    test.m_nSpare = 0;

    if (driver.Connect(test) == 0) {
        status = 0;
        text = "Not_Connected";
        return 0;
    }
    status = 1;
    text = "Connected";

    WriteSerialFrame(port, probe);
    // The controller answers within this window; the port reads what has arrived by then.
    lcwin::Sleep(50);
    unsigned char reply[200] = {};
    if (port.Read(reply, sizeof reply, nullptr, nullptr, 1000) != 0)
        return 0;
    return judge(reply);
}

} // namespace lightcontrol::pdseries
