#pragma once

// The connection settings an application gives to a driver's Connect: where the controller is
// (COM port number or network address) and the bit rate, plus values kept for the application.
// A plain value: copies are deep.

#include "platform/CString.h"
#include "platform/Export.h"

// The library's callers name its text string CString. An application with a CString of its own
// defines LIGHTCONTROL_NO_GLOBAL_CSTRING and names the library's lcwin::CString.
#if !defined(LIGHTCONTROL_NO_GLOBAL_CSTRING)
using lcwin::CString;
#endif

class LC_API CLightControlInfo {
public:
    CLightControlInfo();
    CLightControlInfo(const CLightControlInfo& other);
    CLightControlInfo& operator=(const CLightControlInfo& other);
    ~CLightControlInfo();

    // Restores every field to its default.
    void Reset();

    int m_nIndex;
    lcwin::CString m_strName;
    int m_nControlType;
    lcwin::CString m_strConnectionPort;
    int m_nBaudRate;
    int m_nInitialValue;
    int m_nMinValue;
    int m_nMaxValue;
    int m_nOption;
    int m_nUseDevice;
    int m_nSpare;
};
