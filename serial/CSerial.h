#pragma once

// A serial (COM) port opened through the layer's communication calls, optionally for overlapped
// I/O: open and close, line settings, flow control, read time-out mode, event mask and event
// character, queries of the settings and modem lines, purge, break, and block I/O.
//
// Every operation reports through one convention: it clears the last error first, stores a code
// when something fails, and the operations with a long result return that code (0 = success).
//
// Codes seen from every call: 0 done; 6 (ERROR_INVALID_HANDLE) the port is not open (or, on
// Linux, was closed by a copy); a line gone (the device removed or hung up) fails with one of the
// codes lcwin::LineGone names (platform/internal/Comm.h): 1167 (ERROR_DEVICE_NOT_CONNECTED) on
// Linux and from most Windows drivers, 21, 22, 31, 55 or 995 from others (Wine gives 21); other
// codes are the platform's for the call that failed. GetLastError gives the last one.
//
// Bounded waits: an operation this object waits for itself (no record of the caller's) and that
// it has to cancel waits for the cancel at most the line time of the block and 500 ms. A port
// whose driver does not complete the cancel within that is given up: the object closes it and the
// operation fails with 1167, as for a line gone.
//
// A stalled line (a controller that stops reading) loses and cuts nothing, this library's own
// rule: writes are whole or nothing. A block the line has started to take is never cut: the
// layer keeps the rest of it and sends it ahead of anything written later, and the write counts
// as done whole; a block that cannot start within the port's write time-outs ends with nothing
// written. Nothing written is ever thrown away except by Purge. (On Linux the rest goes out as
// soon as the line takes bytes again; on Windows ahead of the port's next write.)
//
// Ownership: the object owns its port handle and its I/O event while it holds them; every
// operation it waits for itself runs on a record of its own. A copy (construction or
// assignment) holds the source's port, and cancels only its own I/O. An assignment first releases
// what the target held. What a copy holds, and when the port is released, differs:
// - Windows: a copy holds a handle of its own (a duplicate) and an I/O event of its own, so that
//   I/O on two copies at once never wakes the other; the port stays open until the last holder
//   closes it (Close or destruction), and one copy's close leaves the others working.
// - Linux: a copy holds the same entries of the handle table, the port's and its I/O event's;
//   the first Close (or destruction) of any copy closes both, after which the others'
//   operations fail with 6 (ERROR_INVALID_HANDLE) and their Close does no harm.
// Either way a copy's Close never reaches a handle the system has since given to something else.

#include "platform/Export.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cstddef>

class LC_API CSerial {
public:
    // What CheckPort found: the port opened, no such device, held by another open, or another
    // failure.
    enum EPort { EPortFree = 0, EPortMissing = 1, EPortBusy = 2, EPortFailure = -1 };
    // Bit rates, named after their value (EBaud9600 is 9600 bit/s); Undefined when unknown.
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
    // Data bits per character; Undefined when unknown.
    enum EDataBits {
        EDataBitsUndefined = -1,
        EData5 = 5,
        EData6 = 6,
        EData7 = 7,
        EData8 = 8,
    };
    // Parity: none, odd, even, mark or space (the DCB values); Undefined when unknown.
    enum EParity {
        EParityUndefined = -1,
        EParityNone = 0,
        EParityOdd = 1,
        EParityEven = 2,
        EParityMark = 3,
        EParitySpace = 4,
    };
    // Stop bits: one, one and a half or two (the DCB values); Undefined when unknown.
    enum EStopBits {
        EStopBitsUndefined = -1,
        EStopBitsOne = 0,
        EStopBitsOneAndHalf = 1,
        EStopBitsTwo = 2,
    };
    // Flow control: none, the modem lines (CTS/DSR and DTR/RTS) or XON/XOFF; Undefined when the
    // settings match none of these.
    enum EHandshake {
        EHandshakeUndefined = -1,
        EHandshakeNone = 0,
        EHandshakeModemLines = 1,
        EHandshakeXonXoff = 2,
    };
    // The read modes of SetupReadTimeouts: return what has arrived at once, or wait for the
    // block.
    enum EReadTimeout {
        EReadTimeoutImmediate = 0,
        EReadTimeoutWait = 1,
    };
    // The events of WaitEvent and SetMask, the EV_ bits: a character received, the event
    // character received, the output queue empty, a change of CTS, DSR or RLSD, a break, a line
    // error, a ring.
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
    // The line errors of GetError, the CE_ bits: input queue overflow, overrun, parity, framing,
    // break.
    enum EError : unsigned long {
        EErrorUnknown = 0,
        EErrorNone = 0,
        EErrorRxOver = CE_RXOVER,
        EErrorOverrun = CE_OVERRUN,
        EErrorParity = CE_RXPARITY,
        EErrorFrame = CE_FRAME,
        EErrorBreak = CE_BREAK,
    };

    // Not open; no error.
    CSerial();
    // A copy of the source's port (see Ownership above), on Windows with an I/O event of its own
    // when the source has one; not open when that event cannot be made (code in GetLastError).
    CSerial(const CSerial& other);
    // Releases what this object held (its port, unless the source holds the very same handle,
    // and its I/O event), then copies the source as the copy constructor does.
    CSerial& operator=(const CSerial& other);
    // Closes the port and its I/O event if this object still holds them.
    virtual ~CSerial();

    // Tries to open the device exclusively and closes it again at once; sends nothing.
    // EPortFree when it opened, EPortMissing when there is no such device (2), EPortBusy when
    // another open holds it (5), EPortFailure for anything else (a device that is no terminal).
    static EPort CheckPort(const char* device);

    // Opens the device ("COMn", "\\.\COMn", or a path starting with '/') exclusively, for
    // overlapped I/O when asked (with an I/O event of its own), sizes the queues when either
    // size is not 0, sets the event mask to break, error and received-character events, the
    // immediate read mode, and the device's default line settings (9600 baud, 8 data bits, no
    // parity, 1 stop bit). Sends nothing. 0 when open; 1247 (ERROR_ALREADY_INITIALIZED) when this
    // object holds a port already; 2 no such device, 5 held by another open, 50 not a terminal;
    // a failed queue sizing closes the port again and gives its code.
    virtual long Open(const char* device, unsigned long inQueue = 0, unsigned long outQueue = 0,
                      bool overlapped = false);
    // Closes the port and its I/O event; 0, also when nothing was open.
    virtual long Close();
    // Sets bit rate, data bits, parity (parity checking on for any parity but none) and stop
    // bits; the other line settings stay. 0, or the code of the query or the setting that
    // failed (6 when not open). Sends nothing.
    virtual long Setup(EBaudrate baud = EBaud9600, EDataBits dataBits = EData8,
                       EParity parity = EParityNone, EStopBits stopBits = EStopBitsOne);
    // Sets the character whose arrival raises EEventRcvEv, and adds that event to the mask when
    // asked. 0 or the failing call's code.
    virtual long SetEventChar(unsigned char eventChar, bool addToMask = true);
    // Sets the events WaitEvent waits for (EEvent values or-ed). 0 or the code (6 when not open).
    virtual long SetMask(unsigned long mask);
    // Waits for one of the mask's events; GetEventType then tells which. With the caller's
    // record, returns 0 once the wait is under way (the record's event is set when it ends);
    // on an overlapped port without one, waits at most timeout ms and gives 1460 (ERROR_TIMEOUT)
    // when it runs out. A record or a time-out on a port opened without overlapped I/O gives 1
    // (ERROR_INVALID_FUNCTION).
    virtual long WaitEvent(lcwin::OVERLAPPED* overlapped = nullptr,
                           unsigned long timeout = INFINITE);
    // Flow control: none (DTR and RTS off), modem lines (CTS/DSR out, DTR/RTS handshake) or
    // XON/XOFF both ways. 0, E_INVALIDARG for a mode outside the enum, or the failing call's code.
    virtual long SetupHandshaking(EHandshake handshake);
    // Immediate: a read returns what has arrived, at once. Wait: a read blocks until the whole
    // block has arrived (bounded only by Read's time-out). The write time-outs stay as they are.
    // 0, E_INVALIDARG for a mode outside the enum, or the failing call's code.
    virtual long SetupReadTimeouts(EReadTimeout readTimeout);
    // The line settings as the port has them; the Undefined value (and the code in
    // GetLastError) when they cannot be read. A pseudo-terminal reads back what was set.
    virtual EBaudrate GetBaudrate();
    virtual EDataBits GetDataBits();
    virtual EParity GetParity();
    virtual EStopBits GetStopBits();
    virtual EHandshake GetHandshaking();
    // The mask last set (0, code 6, when not open).
    virtual unsigned long GetEventMask();
    // The event character (0 when it cannot be read).
    virtual unsigned char GetEventChar();
    // Writes the zero-terminated text without its zero (nothing for null), as Write(data, size).
    virtual long Write(const char* text, unsigned long* written = nullptr,
                       lcwin::OVERLAPPED* overlapped = nullptr, unsigned long timeout = INFINITE);
    // Writes the block. With no record of the caller's on an overlapped port, waits up to the
    // time-out for the write to end; the port's write time-outs (SetCommTimeouts) may end it
    // earlier, which is still 0 (success) with the count in written, so a caller that needs the
    // whole block compares the count with size. On a line that stops taking bytes the count of
    // a block up to 4096 bytes is the whole block or 0 (the rule above).
    virtual long Write(const void* data, size_t size, unsigned long* written = nullptr,
                       lcwin::OVERLAPPED* overlapped = nullptr, unsigned long timeout = INFINITE);
    // Write(data, size) under another name.
    virtual long WriteByte(unsigned char* data, size_t size, unsigned long* written = nullptr,
                           lcwin::OVERLAPPED* overlapped = nullptr,
                           unsigned long timeout = INFINITE);
    // Reads at most size bytes; the count read goes to *read (0 first). The read mode decides
    // how long it waits (SetupReadTimeouts). With the caller's record, returns 0 once the read is
    // under way; on an overlapped port without one, waits at most timeout ms, then cancels the
    // read and gives 1460 (ERROR_TIMEOUT). 87 (ERROR_INVALID_PARAMETER) for a block over 4 GiB;
    // 1 for a record or time-out on a port without overlapped I/O.
    virtual long Read(void* buffer, size_t size, unsigned long* read = nullptr,
                      lcwin::OVERLAPPED* overlapped = nullptr, unsigned long timeout = INFINITE);

    // Throws away what waits in both queues, unsent and unread (a kept rest of a block too: the
    // one way the library drops written bytes). 0 or the code.
    long Purge();
    // Holds the line in the break state for 100 ms. 0, or 6 when not open.
    long Break();
    // The events of the last WaitEvent that are in the mask, then forgets them.
    EEvent GetEventType();
    // Reads and clears the port's line errors (overrun, parity, framing, break); EErrorUnknown
    // with the code in GetLastError when it cannot.
    EError GetError();
    // The modem input lines; false also when they cannot be read (code in GetLastError).
    bool GetCTS();
    bool GetDSR();
    bool GetRing();
    bool GetRLSD();
    // The code the last operation stored (0 when it succeeded).
    long GetLastError() const { return m_lError; }
    // Whether this object holds a port handle (a copy may have closed it meanwhile).
    bool IsOpen() const { return m_hPort != nullptr; }
    // The port handle for the layer's comm calls; null when not open. Still owned by the object.
    lcwin::HANDLE GetCommHandle() { return m_hPort; }

protected:
    // Cancels the I/O started on this object's port handle (CancelIoEx; a copy's handle and I/O
    // are not touched on Windows); non-zero when done, 0 when not open.
    int CancelCommIo();
    // Called before every Read, Write and WaitEvent with its record and time-out; checks nothing
    // (the calls themselves refuse what the port cannot serve).
    void CheckRequirements(lcwin::OVERLAPPED* overlapped, unsigned long timeout) const;

    // The code of the last operation (GetLastError).
    long m_lError;
    // The port handle, null when not open.
    lcwin::HANDLE m_hPort;
    // The events the last WaitEvent reported, and the event mask last set.
    lcwin::DWORD m_dwEvents;
    lcwin::DWORD m_dwMask;
    // The event of the object's own overlapped record, null without overlapped I/O.
    lcwin::HANDLE m_hIoEvent;

private:
    // The object's own record, kept between the operations it waits for itself so that a read
    // or write allocates nothing; null before the first and while an operation holds it, and
    // never given back once an operation had to be left to the system on it (OwnRecord).
    std::atomic<lcwin::OVERLAPPED*> m_spareRecord{nullptr};

    struct OwnRecord;
    // Takes the source's port, mask and events, and makes an I/O event of its own.
    void CopyFrom(const CSerial& other);
    // Makes the I/O event; false when it cannot be made.
    bool CreateIoEvent();
    // Closes the I/O event.
    void ReleaseIoEvent();
    // Cancels the operation on one of the object's records and waits for it with a bound (see
    // Bounded waits above); false when the port had to be given up.
    bool CancelAndSettle(lcwin::OVERLAPPED* record, lcwin::DWORD lineTimeMs, bool eventWait);
    // Waits up to timeout for the operation on the object's record, cancelling it when the time
    // runs out; 0 or the code (also in m_lError).
    long AwaitPending(OwnRecord& own, unsigned long timeout, lcwin::DWORD lineTimeMs,
                      lcwin::DWORD* count);
    // Read or Write on the caller's record, the object's, or none; 0 or the code.
    long DoIo(bool write, void* buffer, size_t size, unsigned long* countOut,
              lcwin::OVERLAPPED* overlapped, unsigned long timeout);
};
