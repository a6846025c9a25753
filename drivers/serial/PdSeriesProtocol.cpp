#include "drivers/serial/internal/PdSeriesProtocol.h"

#include "platform/internal/Kernel.h"

namespace lightcontrol::pdseries {

CLightControlInfo StatusTestRecord(const CString& portText) {
    CLightControlInfo test;
    test.m_nIndex = 0;
    test.m_strName = "TestLightControl";
    test.m_nControlType = -1;
    test.m_strConnectionPort = portText;
    test.m_nBaudRate = 9600;
    test.m_nInitialValue = 100;
    test.m_nMinValue = 100;
    test.m_nMaxValue = 255;
    test.m_nOption = 0;
    test.m_nUseDevice = 1;
    test.m_nSpare = 0;
    return test;
}

int ReadProbeReply(CSerial& port, int (*judge)(const unsigned char*)) {
    // The controller answers within this window; the port reads what has arrived by then.
    lcwin::Sleep(50);
    unsigned char reply[200] = {};
    if (port.Read(reply, sizeof reply, nullptr, nullptr, 1000) != 0)
        return 0;
    return judge(reply);
}

} // namespace lightcontrol::pdseries
