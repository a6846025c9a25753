/*
 * Gives the settings record its defaults in one place, Reset, which the constructor also runs, so
 * a new record and a reset one hold the same values.
 */
#include "lightcontrol/CLightControlInfo.h"

CLightControlInfo::CLightControlInfo() {
    Reset();
}

CLightControlInfo::CLightControlInfo(const CLightControlInfo& other) = default;

CLightControlInfo& CLightControlInfo::operator=(const CLightControlInfo& other) = default;

CLightControlInfo::~CLightControlInfo() {
    Reset();
}

void CLightControlInfo::Reset() {
    m_nIndex = 0;
    m_strName.Empty();
    m_nControlType = 0;
    m_strConnectionPort.Empty();
    m_nBaudRate = 9600;
    m_nInitialValue = 0;
    m_nMinValue = 0;
    m_nMaxValue = 255;
    m_nOption = 0;
    m_nUseDevice = 0;
    m_nSpare = 0;
}
