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

namespace lcwin {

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

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

inline HANDLE InvalidHandleValue() {
    return reinterpret_cast<HANDLE>(~std::uintptr_t{0});
}
#define LCW_INVALID_HANDLE_VALUE (::lcwin::InvalidHandleValue())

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

// Results of the wait functions.
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// CreateFileA.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// The record of an overlapped operation. Internal holds the status of the operation
// (ERROR_IO_PENDING while it runs), InternalHigh the bytes transferred.
struct OVERLAPPED {
    ULONG_PTR Internal = 0;
    ULONG_PTR InternalHigh = 0;
    DWORD Offset = 0;
    DWORD OffsetHigh = 0;
    HANDLE hEvent = nullptr;
};

struct SECURITY_ATTRIBUTES;

// The device control block: the line settings of a serial port.
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};

constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;
constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_DISABLE = 0;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_TOGGLE = 3;

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};

struct COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
};

// The device's configuration record; the callers pass a 52-byte record whose size field says 52.
struct COMMCONFIG {
    DWORD dwSize;
    WORD wVersion;
    WORD wReserved;
    DCB dcb;
    DWORD dwProviderSubType;
    DWORD dwProviderOffset;
    DWORD dwProviderSize;
    wchar_t wcProviderData[1];
};

// Communication events.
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

constexpr DWORD PURGE_TXABORT = 0x0001;
constexpr DWORD PURGE_RXABORT = 0x0002;
constexpr DWORD PURGE_TXCLEAR = 0x0004;
constexpr DWORD PURGE_RXCLEAR = 0x0008;

constexpr DWORD MS_CTS_ON = 0x0010;
constexpr DWORD MS_DSR_ON = 0x0020;
constexpr DWORD MS_RING_ON = 0x0040;
constexpr DWORD MS_RLSD_ON = 0x0080;

// A re-entrant lock; the platform allocates its state in InitializeCriticalSection and releases it
// in DeleteCriticalSection.
struct CRITICAL_SECTION {
    void* impl = nullptr;
};

// Message boxes.
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_ICONSTOP = 0x0010;
constexpr UINT MB_ICONERROR = MB_ICONSTOP;
constexpr int IDOK = 1;

// FormatMessageA.
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x0100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x0200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
constexpr DWORD LANG_NEUTRAL = 0x00;
constexpr DWORD SUBLANG_DEFAULT = 0x01;
constexpr DWORD MakeLangId(DWORD primary, DWORD sub) {
    return (sub << 10) | primary;
}

// Threads.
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
