#pragma once

// The Windows-style types, records and constants that the drivers and the serial-port class are
// written against. They live in namespace lcwin; only the public classes' signatures name them.
//
// On Windows they are the system's own: the types and records come from the Windows headers into
// lcwin, and the constants are the headers' macros. Elsewhere they are defined here, and the
// constants that Windows defines as macros are also visible unqualified, so that code names them
// the same way on both (EV_RXCHAR, never lcwin::EV_RXCHAR).

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include "platform/win32/WindowsHeaders.h"
#else

// The platform layer: the Windows-style types, records, constants, calls and classes (CString,
// CAsyncSocket, CSocket) that the drivers and CSerial are written against, named as on Windows.
namespace lcwin {

// The Windows integer and handle types, with their widths there: DWORD 32-bit unsigned, WORD
// 16-bit unsigned, BYTE 8-bit, BOOL an int truth value, UINT unsigned, LONG and HRESULT 32-bit
// signed, ULONG_PTR a pointer-sized unsigned, and handles, instances, windows and LPVOID as
// pointers.
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = unsigned char;
using BOOL = int;
using UINT = unsigned int;
using LONG = std::int32_t;
using HRESULT = std::int32_t;
using ULONG_PTR = std::uintptr_t;
using HANDLE = void*;
using HINSTANCE = void*;
using HWND = void*;
using LPVOID = void*;

// The two values of BOOL.
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// The handle CreateFileA returns when the open failed (INVALID_HANDLE_VALUE on Windows).
inline HANDLE InvalidHandleValue() {
    return reinterpret_cast<HANDLE>(~std::uintptr_t{0});
}
// That handle, spelled the same way on both systems.
#define LCW_INVALID_HANDLE_VALUE (::lcwin::InvalidHandleValue())

// A time-out without end (INFINITE), and the largest DWORD (MAXDWORD; as a read interval
// time-out with zero totals it makes a read return at once).
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

// Error codes (the values the platform reports through GetLastError).
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_BAD_COMMAND = 22;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_IO_DEVICE = 1117;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr DWORD ERROR_ALREADY_INITIALIZED = 1247;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// Results of the wait functions (the first object signalled, the first abandoned, failure), and
// the most handles one wait takes.
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// CreateFileA: open for reading and for writing, open an existing device only, overlapped I/O.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// The record of an overlapped operation. Internal holds the status of the operation
// (ERROR_IO_PENDING while it runs), InternalHigh the bytes transferred.
struct OVERLAPPED {
    // The status of the operation: ERROR_IO_PENDING while it runs, then its result.
    ULONG_PTR Internal = 0;
    // The number of bytes transferred.
    ULONG_PTR InternalHigh = 0;
    // The file position, low and high half; unused on ports and sockets.
    DWORD Offset = 0;
    DWORD OffsetHigh = 0;
    // The caller's event, set when the operation ends; may be null.
    HANDLE hEvent = nullptr;
};

// Security attributes of CreateFileA; not used (always null).
struct SECURITY_ATTRIBUTES;

// The device control block: the line settings of a serial port.
struct DCB {
    // The record's size, sizeof(DCB).
    DWORD DCBlength;
    // The bit rate in bits per second (9600, 19200, ...).
    DWORD BaudRate;
    // Binary mode; always 1.
    DWORD fBinary : 1;
    // Parity checking of received bytes.
    DWORD fParity : 1;
    // Output waits while CTS (fOutxCtsFlow) or DSR (fOutxDsrFlow) is off; the Linux layer acts
    // on CTS only.
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    // The DTR line: DTR_CONTROL_DISABLE, DTR_CONTROL_ENABLE or DTR_CONTROL_HANDSHAKE.
    DWORD fDtrControl : 2;
    // Received bytes are dropped while DSR is off (fDsrSensitivity); sending goes on after XOFF
    // was sent (fTXContinueOnXoff). The Linux layer does not act on either.
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    // XON/XOFF flow control of the output (fOutX) and of the input (fInX).
    DWORD fOutX : 1;
    DWORD fInX : 1;
    // A byte with a parity error becomes ErrorChar (fErrorChar); zero bytes are dropped (fNull);
    // a line error stops reads and writes until ClearCommError (fAbortOnError). The Linux layer
    // does not act on these.
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    // The RTS line: RTS_CONTROL_DISABLE, RTS_CONTROL_ENABLE, RTS_CONTROL_HANDSHAKE or
    // RTS_CONTROL_TOGGLE.
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    // Reserved.
    DWORD fDummy2 : 17;
    WORD wReserved;
    // Input flow control: XON is sent when the input queue holds at most XonLim bytes, XOFF when
    // fewer than XoffLim bytes are free.
    WORD XonLim;
    WORD XoffLim;
    // Data bits, 5 to 8.
    BYTE ByteSize;
    // NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY or SPACEPARITY.
    BYTE Parity;
    // ONESTOPBIT, ONE5STOPBITS or TWOSTOPBITS.
    BYTE StopBits;
    // The XON and XOFF characters.
    char XonChar;
    char XoffChar;
    // The replacement of a byte with a parity error, and the end-of-data character; the Linux
    // layer does not act on them.
    char ErrorChar;
    char EofChar;
    // The character whose arrival raises EV_RXFLAG.
    char EvtChar;
    // Reserved.
    WORD wReserved1;
};

// The parity values of DCB::Parity.
constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;
// The stop-bit values of DCB::StopBits.
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;
// The DTR modes of DCB::fDtrControl: off, on, or raised while the input queue has room.
constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
// The RTS modes of DCB::fRtsControl: off, on, raised while the input queue has room, or
// raised while bytes are being sent.
constexpr DWORD RTS_CONTROL_DISABLE = 0;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_TOGGLE = 3;

// The time-outs of a serial port, in ms: a read ends when ReadIntervalTimeout passes between two
// bytes or after ReadTotalTimeoutConstant + ReadTotalTimeoutMultiplier x bytes asked; a write
// ends after WriteTotalTimeoutConstant + WriteTotalTimeoutMultiplier x bytes. 0 means no limit.
struct COMMTIMEOUTS {
    // The longest pause between two received bytes (MAXDWORD with zero totals: return at once).
    DWORD ReadIntervalTimeout;
    // The parts of the total read time-out: per byte asked, and fixed.
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    // The parts of the total write time-out: per byte written, and fixed.
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};

// The state of a serial port that ClearCommError reports.
struct COMSTAT {
    // Output waits for CTS, DSR or RLSD, or because XOFF came (fXoffHold) or was sent
    // (fXoffSent).
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    // The end-of-data character arrived (fEof); a character waits to be sent first (fTxim).
    DWORD fEof : 1;
    DWORD fTxim : 1;
    // Reserved.
    DWORD fReserved : 25;
    // Bytes received and not yet read, and bytes waiting to be sent.
    DWORD cbInQue;
    DWORD cbOutQue;
};

// The device's configuration record; the callers pass a 52-byte record whose size field says 52.
struct COMMCONFIG {
    // The record's size (52) and the version of the provider's layout.
    DWORD dwSize;
    WORD wVersion;
    // Reserved.
    WORD wReserved;
    // The line settings.
    DCB dcb;
    // The provider's own data: its kind, and the offset and size of its bytes from wcProviderData
    // on; a serial port here has none.
    DWORD dwProviderSubType;
    DWORD dwProviderOffset;
    DWORD dwProviderSize;
    wchar_t wcProviderData[1];
};

// Communication events (SetCommMask, WaitCommEvent): a byte received, the event character
// received, the output queue empty, a change of CTS, DSR or RLSD, a break, a line error, a ring.
constexpr DWORD EV_RXCHAR = 0x0001;
constexpr DWORD EV_RXFLAG = 0x0002;
constexpr DWORD EV_TXEMPTY = 0x0004;
constexpr DWORD EV_CTS = 0x0008;
constexpr DWORD EV_DSR = 0x0010;
constexpr DWORD EV_RLSD = 0x0020;
constexpr DWORD EV_BREAK = 0x0040;
constexpr DWORD EV_ERR = 0x0080;
constexpr DWORD EV_RING = 0x0100;

// Line errors reported by ClearCommError.
constexpr DWORD CE_RXOVER = 0x0001;
constexpr DWORD CE_OVERRUN = 0x0002;
constexpr DWORD CE_RXPARITY = 0x0004;
constexpr DWORD CE_FRAME = 0x0008;
constexpr DWORD CE_BREAK = 0x0010;

// What PurgeComm throws away: pending writes (TXABORT), pending reads (RXABORT), the output
// queue (TXCLEAR), the input queue (RXCLEAR).
constexpr DWORD PURGE_TXABORT = 0x0001;
constexpr DWORD PURGE_RXABORT = 0x0002;
constexpr DWORD PURGE_TXCLEAR = 0x0004;
constexpr DWORD PURGE_RXCLEAR = 0x0008;

// The modem input lines that GetCommModemStatus reports as on.
constexpr DWORD MS_CTS_ON = 0x0010;
constexpr DWORD MS_DSR_ON = 0x0020;
constexpr DWORD MS_RING_ON = 0x0040;
constexpr DWORD MS_RLSD_ON = 0x0080;

// A re-entrant lock; the platform allocates its state in InitializeCriticalSection and releases it
// in DeleteCriticalSection.
struct CRITICAL_SECTION {
    // The platform's own state; null until InitializeCriticalSection.
    void* impl = nullptr;
};

// Message boxes: the OK button and the stop icon (MB_ flags), and the OK result.
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_ICONSTOP = 0x0010;
constexpr UINT MB_ICONERROR = MB_ICONSTOP;
constexpr int IDOK = 1;

// Flags of FormatMessageA: allocate the text's buffer (freed with LocalFree), leave inserts as
// they are, take the text from the system.
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x0100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x0200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
// The language of the system's error texts: neutral, the default.
constexpr DWORD LANG_NEUTRAL = 0x00;
constexpr DWORD SUBLANG_DEFAULT = 0x01;
// The language id of a primary and a sub-language (MAKELANGID on Windows).
constexpr DWORD MakeLangId(DWORD primary, DWORD sub) {
    return (sub << 10) | primary;
}

// Threads: created suspended; the normal priority.
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr int THREAD_PRIORITY_NORMAL = 0;

} // namespace lcwin

// The constants Windows defines as macros, unqualified as there.
using lcwin::TRUE, lcwin::FALSE, lcwin::INFINITE, lcwin::MAXDWORD, lcwin::ERROR_SUCCESS,
    lcwin::ERROR_INVALID_FUNCTION, lcwin::ERROR_FILE_NOT_FOUND, lcwin::ERROR_PATH_NOT_FOUND,
    lcwin::ERROR_TOO_MANY_OPEN_FILES, lcwin::ERROR_ACCESS_DENIED, lcwin::ERROR_INVALID_HANDLE,
    lcwin::ERROR_NOT_ENOUGH_MEMORY, lcwin::ERROR_BAD_COMMAND, lcwin::ERROR_GEN_FAILURE,
    lcwin::ERROR_NOT_SUPPORTED, lcwin::ERROR_INVALID_PARAMETER, lcwin::ERROR_BROKEN_PIPE,
    lcwin::ERROR_INSUFFICIENT_BUFFER, lcwin::ERROR_BUSY, lcwin::WAIT_TIMEOUT,
    lcwin::ERROR_OPERATION_ABORTED, lcwin::ERROR_IO_INCOMPLETE, lcwin::ERROR_IO_PENDING,
    lcwin::ERROR_IO_DEVICE, lcwin::ERROR_DEVICE_NOT_CONNECTED, lcwin::ERROR_ALREADY_INITIALIZED,
    lcwin::ERROR_TIMEOUT, lcwin::E_INVALIDARG, lcwin::WAIT_OBJECT_0, lcwin::WAIT_ABANDONED_0,
    lcwin::WAIT_FAILED, lcwin::MAXIMUM_WAIT_OBJECTS, lcwin::GENERIC_READ, lcwin::GENERIC_WRITE,
    lcwin::OPEN_EXISTING, lcwin::FILE_FLAG_OVERLAPPED, lcwin::NOPARITY, lcwin::ODDPARITY,
    lcwin::EVENPARITY, lcwin::MARKPARITY, lcwin::SPACEPARITY, lcwin::ONESTOPBIT,
    lcwin::ONE5STOPBITS, lcwin::TWOSTOPBITS, lcwin::DTR_CONTROL_DISABLE, lcwin::DTR_CONTROL_ENABLE,
    lcwin::DTR_CONTROL_HANDSHAKE, lcwin::RTS_CONTROL_DISABLE, lcwin::RTS_CONTROL_ENABLE,
    lcwin::RTS_CONTROL_HANDSHAKE, lcwin::RTS_CONTROL_TOGGLE, lcwin::EV_RXCHAR, lcwin::EV_RXFLAG,
    lcwin::EV_TXEMPTY, lcwin::EV_CTS, lcwin::EV_DSR, lcwin::EV_RLSD, lcwin::EV_BREAK, lcwin::EV_ERR,
    lcwin::EV_RING, lcwin::CE_RXOVER, lcwin::CE_OVERRUN, lcwin::CE_RXPARITY, lcwin::CE_FRAME,
    lcwin::CE_BREAK, lcwin::PURGE_TXABORT, lcwin::PURGE_RXABORT, lcwin::PURGE_TXCLEAR,
    lcwin::PURGE_RXCLEAR, lcwin::MS_CTS_ON, lcwin::MS_DSR_ON, lcwin::MS_RING_ON, lcwin::MS_RLSD_ON,
    lcwin::MB_OK, lcwin::MB_ICONSTOP, lcwin::MB_ICONERROR, lcwin::IDOK,
    lcwin::FORMAT_MESSAGE_ALLOCATE_BUFFER, lcwin::FORMAT_MESSAGE_IGNORE_INSERTS,
    lcwin::FORMAT_MESSAGE_FROM_SYSTEM, lcwin::LANG_NEUTRAL, lcwin::SUBLANG_DEFAULT,
    lcwin::CREATE_SUSPENDED, lcwin::THREAD_PRIORITY_NORMAL;

#endif // _WIN32
