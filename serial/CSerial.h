#pragma once

// A serial (COM) port opened through the layer's communication calls, optionally for overlapped
// I/O: open and close, line settings, flow control, read time-out mode, event mask and event
// character, queries of the settings and modem lines, purge, break, and block I/O.
//
// Every operation reports through one convention: it clears the last error first, stores a code
// when something fails, and the operations with a long result return that code (0 = success).
//
// Ownership: the object owns its port and I/O event while it holds them. A copy holds the same
// handle values as its source; the handle table makes the first Close (or destruction) of either
// copy close the port, after which the other copy's operations fail with 6
// (ERROR_INVALID_HANDLE) and its Close does no harm.

#include "platform/Export.h"
#include "platform/WinTypes.h"

#include <cstddef>

class LC_API CSerial {
public:
    enum EPort { EPortFree = 0, EPortMissing = 1, EPortBusy = 2, EPortFailure = -1 };
    enum EBaudrate {
        EBaudrateUndefined = -1,
        EBaud110 = 110,
        EBaud300 = 300,
        EBaud600 = 600,
        EBaud1200 = 1200,
        EBaud2400 = 2400,
        EBaud4800 = 4800,
        EBaud9600 = 9600,
        EBaud14400 = 14400,
        EBaud19200 = 19200,
        EBaud38400 = 38400,
        EBaud56000 = 56000,
        EBaud57600 = 57600,
        EBaud115200 = 115200,
        EBaud128000 = 128000,
        EBaud256000 = 256000,
    };
    enum EDataBits {
        EDataBitsUndefined = -1,
        EData5 = 5,
        EData6 = 6,
        EData7 = 7,
        EData8 = 8,
    };
    enum EParity {
        EParityUndefined = -1,
        EParityNone = 0,
        EParityOdd = 1,
        EParityEven = 2,
        EParityMark = 3,
        EParitySpace = 4,
    };
    enum EStopBits {
        EStopBitsUndefined = -1,
        EStopBitsOne = 0,
        EStopBitsOneAndHalf = 1,
        EStopBitsTwo = 2,
    };
    enum EHandshake {
        EHandshakeUndefined = -1,
        EHandshakeNone = 0,
        EHandshakeModemLines = 1,
        EHandshakeXonXoff = 2,
    };
    enum EReadTimeout {
        EReadTimeoutImmediate = 0,
        EReadTimeoutWait = 1,
    };
    enum EEvent : unsigned long {
        EEventUnknown = 0,
        EEventNone = 0,
        EEventRecv = EV_RXCHAR,
        EEventRcvEv = EV_RXFLAG,
        EEventTxEmpty = EV_TXEMPTY,
        EEventCTS = EV_CTS,
        EEventDSR = EV_DSR,
        EEventRLSD = EV_RLSD,
        EEventBreak = EV_BREAK,
        EEventError = EV_ERR,
        EEventRing = EV_RING,
    };
    enum EError : unsigned long {
        EErrorUnknown = 0,
        EErrorNone = 0,
        EErrorRxOver = CE_RXOVER,
        EErrorOverrun = CE_OVERRUN,
        EErrorParity = CE_RXPARITY,
        EErrorFrame = CE_FRAME,
        EErrorBreak = CE_BREAK,
    };

    CSerial();
    CSerial(const CSerial& other);
    CSerial& operator=(const CSerial& other);
    virtual ~CSerial();

    static EPort CheckPort(const char* device);

    virtual long Open(const char* device, unsigned long inQueue = 0, unsigned long outQueue = 0,
                      bool overlapped = false);
    virtual long Close();
    virtual long Setup(EBaudrate baud = EBaud9600, EDataBits dataBits = EData8,
                       EParity parity = EParityNone, EStopBits stopBits = EStopBitsOne);
    virtual long SetEventChar(unsigned char eventChar, bool addToMask = true);
    virtual long SetMask(unsigned long mask);
    virtual long WaitEvent(lcwin::OVERLAPPED* overlapped = nullptr,
                           unsigned long timeout = INFINITE);
    virtual long SetupHandshaking(EHandshake handshake);
    virtual long SetupReadTimeouts(EReadTimeout readTimeout);
    virtual EBaudrate GetBaudrate();
    virtual EDataBits GetDataBits();
    virtual EParity GetParity();
    virtual EStopBits GetStopBits();
    virtual EHandshake GetHandshaking();
    virtual unsigned long GetEventMask();
    virtual unsigned char GetEventChar();
    virtual long Write(const char* text, unsigned long* written = nullptr,
                       lcwin::OVERLAPPED* overlapped = nullptr, unsigned long timeout = INFINITE);
    virtual long Write(const void* data, size_t size, unsigned long* written = nullptr,
                       lcwin::OVERLAPPED* overlapped = nullptr, unsigned long timeout = INFINITE);
    virtual long WriteByte(unsigned char* data, size_t size, unsigned long* written = nullptr,
                           lcwin::OVERLAPPED* overlapped = nullptr,
                           unsigned long timeout = INFINITE);
    virtual long Read(void* buffer, size_t size, unsigned long* read = nullptr,
                      lcwin::OVERLAPPED* overlapped = nullptr, unsigned long timeout = INFINITE);

    long Purge();
    long Break();
    EEvent GetEventType();
    EError GetError();
    bool GetCTS();
    bool GetDSR();
    bool GetRing();
    bool GetRLSD();
    long GetLastError() const { return m_lError; }
    bool IsOpen() const { return m_hPort != nullptr; }
    lcwin::HANDLE GetCommHandle() { return m_hPort; }

protected:
    int CancelCommIo();
    void CheckRequirements(lcwin::OVERLAPPED* overlapped, unsigned long timeout) const;

    long m_lError;
    lcwin::HANDLE m_hPort;
    lcwin::DWORD m_dwEvents;
    lcwin::DWORD m_dwMask;
    lcwin::HANDLE m_hIoEvent;
};
