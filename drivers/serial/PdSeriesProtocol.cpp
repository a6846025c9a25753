#include "drivers/serial/internal/PdSeriesProtocol.h"

#include "drivers/common/internal/SerialDriverPort.h"
#include "drivers/common/internal/StatusTestRecord.h"
#include "platform/internal/Clock.h"
#include "platform/internal/Kernel.h"

#include <cstddef>
#include <cstring>

namespace lightcontrol {

int PdReadProbeReply(CSerial& port, int (*judge)(const unsigned char*)) {
    // The controller answers within the window; a USB adapter's latency timer may hand its reply
    // over in pieces, so the pieces are gathered up to the reply's CR (or the window's end).
    const lcwin::Deadline window = lcwin::Deadline::AfterMs(kPdProbeWindowMs);
    unsigned char reply[200] = {};
    std::size_t have = 0;
    for (;;) {
        unsigned long got = 0;
        if (port.Read(reply + have, sizeof reply - 1 - have, &got, nullptr, 1000) != 0)
            return 0;
        have += got;
        if (std::memchr(reply, '\r', have) || have >= sizeof reply - 1 || window.Expired())
            break;
        lcwin::Sleep(got > 0 ? 1 : 5);
    }
    return judge(reply);
}

} // namespace lightcontrol
