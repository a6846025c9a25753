#include "drivers/serial/internal/PdSeriesProtocol.h"

#include "drivers/common/internal/StatusTestRecord.h"
#include "drivers/serial/internal/SerialDriverPort.h"
#include "platform/internal/Kernel.h"

namespace lightcontrol::pdseries {

int SetLevel(CSerial& port, int connected, int level, int channel, int& storedLevel) {
    if (!connected)
        return 0;
    const std::optional<PdFrame> frame = LevelFrame(level, channel);
    if (!frame)
        return 0;
    WriteSerialFrame(port, *frame);
    storedLevel = level;
    return 1;
}

int SetAllLevel(CSerial& port, int connected, int level, int& storedLevel) {
    if (!connected)
        return 0;
    const std::optional<PdFrame> frame = AllLevelFrame(level);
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
    if (driver.Connect(StatusTestRecord(storedPortText, 9600)) == 0) {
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
