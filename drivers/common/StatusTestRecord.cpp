/*
 * Fills a fixed settings record in which only the port text and bit rate vary; both are copied in
 * unchecked, so judging them is left to whoever connects with it.
 */
#include "drivers/common/internal/StatusTestRecord.h"

namespace lightcontrol {

CLightControlInfo StatusTestRecord(const lcwin::CString& port, int baudRate) {
    CLightControlInfo record;
    record.m_nIndex = 0;
    record.m_strName = "TestLightControl";
    record.m_nControlType = -1;
    record.m_strConnectionPort = port;
    record.m_nBaudRate = baudRate;
    record.m_nInitialValue = 100;
    record.m_nMinValue = 100;
    record.m_nMaxValue = 255;
    record.m_nOption = 0;
    record.m_nUseDevice = 1;
    record.m_nSpare = 0;
    return record;
}

} // namespace lightcontrol
