#include "drivers/serial/internal/PdSeriesProtocol.h"

#include "drivers/common/internal/SerialDriverPort.h"
#include "drivers/common/internal/StatusTestRecord.h"
#include "platform/internal/Kernel.h"

namespace lightcontrol {

int PdReadProbeReply(CSerial& port, int (*judge)(const unsigned char*)) {
    // The controller answers within this window; the port reads what has arrived by then.
    lcwin::Sleep(50);
    unsigned char reply[200] = {};
    if (port.Read(reply, sizeof reply, nullptr, nullptr, 1000) != 0)
        return 0;
    return judge(reply);
}

} // namespace lightcontrol
