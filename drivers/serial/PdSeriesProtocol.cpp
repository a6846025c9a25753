#include "drivers/serial/internal/PdSeriesProtocol.h"

#include "drivers/common/internal/StatusTestRecord.h"
#include "drivers/serial/internal/SerialDriverPort.h"
#include "platform/internal/Kernel.h"

namespace lightcontrol {

int PdSetLevel(CSerial& port, int connected, int level, int channel, int& storedLevel) {
    if (!connected)
        return 0;
    const std::optional<PdFrame> frame = PdLevelFrame(level, channel);
    if (!frame)
        return 0;
    WriteSerialFrame(port, *frame);
    storedLevel = level;
    return 1;
}

int PdSetAllLevel(CSerial& port, int connected, int level, int& storedLevel) {
    if (!connected)
        return 0;
    const std::optional<PdFrame> frame = PdAllLevelFrame(level);
    if (!frame)
        return 0;
    WriteSerialFrame(port, *frame);
    storedLevel = level;
    return 1;
}

int PdSetStatus(CSerial& port, int connected, int status, int channel, int& storedStatus) {
    if (!connected)
        return 0;
    WriteSerialFrame(port, status != 0 ? PdOnFrame(channel) : PdOffFrame(channel));
    storedStatus = status;
    return 1;
}

int PdSwitch(CSerial& port, int connected, bool on, int channel) {
    if (!connected)
        return 0;
    WriteSerialFrame(port, on ? PdOnFrame(channel) : PdOffFrame(channel));
    return 1;
}

int PdRunStatusProbe(CLightControl& driver, CSerial& port, const CString& storedPortText,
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

} // namespace lightcontrol
