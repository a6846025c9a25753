#pragma once

// The Windows side of platform/WinTypes.h: the system's types and records, brought into lcwin so
// that the layer's signatures read the same on every platform. Constants stay the Windows
// headers' macros. Winsock 2 comes first, as it must when both are included; an application that
// includes <windows.h> before the library should define WIN32_LEAN_AND_MEAN or include
// <winsock2.h> first, as for any Winsock 2 program.

#include <windows.h>
#include <winsock2.h>

namespace lcwin {

using ::BOOL;
using ::BYTE;
using ::DWORD;
using ::HANDLE;
using ::HINSTANCE;
using ::HRESULT;
using ::HWND;
using ::LONG;
using ::LPVOID;
using ::UINT;
using ::ULONG_PTR;
using ::WORD;

using ::COMMCONFIG;
using ::COMMTIMEOUTS;
using ::COMSTAT;
using ::CRITICAL_SECTION;
using ::DCB;
using ::OVERLAPPED;
using ::SECURITY_ATTRIBUTES;

inline HANDLE InvalidHandleValue() {
    return INVALID_HANDLE_VALUE;
}
constexpr DWORD MakeLangId(DWORD primary, DWORD sub) {
    return (sub << 10) | primary;
}

} // namespace lcwin

#define LCW_INVALID_HANDLE_VALUE (::lcwin::InvalidHandleValue())
