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
    // Every field at its default (below).
    CLightControlInfo();
    // Deep copies: the two records share no text.
    CLightControlInfo(const CLightControlInfo& other);
    CLightControlInfo& operator=(const CLightControlInfo& other);
    // Frees the texts.
    ~CLightControlInfo();

    // Restores every field to its default.
    void Reset();

    // The fields and their defaults:
    // m_nIndex            0     the application's number for the record; ALT 8RSDF ConnectEx
    //                           answers 100 instead of 10 for index 1 in virtual mode.
    // m_strName           ""    the application's name for the controller; not sent.
    // m_nControlType      0     kept for the application; GetControlType reports it.
    // m_strConnectionPort ""    where the controller is: the COM port number as decimal text
    //                           ("3" for COM3) for a serial driver, the address for Shinhan
    //                           TCP, "host" or "host:port" for MVSol.
    // m_nBaudRate         9600  the bit rate. STB64C and SP200 run the line at it; the other
    //                           serial drivers run their model's fixed rate and only report it.
    // m_nInitialValue     0     Byon ERI2 takes it as the stored level on Connect.
    // m_nMinValue         0     kept for the application; no driver checks levels against it.
    // m_nMaxValue         255   kept for the application; no driver checks levels against it.
    // m_nOption           0     kept for the application.
    // m_nUseDevice        0     ALT 8RSDF ConnectEx: 1 opens the device, anything else is
    //                           virtual mode (nothing opened).
    // m_nSpare            0     kept for the application.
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
