#pragma once

// The Windows side of platform/WinTypes.h: the system's types and records, brought into lcwin so
// that the layer's signatures read the same on every platform. Constants stay the Windows
// headers' macros. Winsock 2 comes first, as it must when both are included. The public headers
// need only what the old Winsock header has as well (SOCKET, WSADATA, the FD_ and WSAE
// constants), so after an application's <windows.h> that brought that one they do without
// Winsock 2.

#if !defined(_WINSOCKAPI_)
#include <winsock2.h>
#endif

#include <windows.h>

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
