#include "platform/internal/Comm.h"

#include "platform/PortMap.h"
#include "platform/win32/Compat.h"

namespace lcwin {

HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD creation, DWORD flags, HANDLE templateFile) {
    // A COM name the application has mapped opens the device it was mapped to; every other name
    // goes to the system as it stands.
    const CString mapped = ResolveComPortPath(name);
    const char* path = mapped.IsEmpty() ? name : mapped.GetString();
    HANDLE handle = ::CreateFileA(path, access, shareMode, security, creation, flags, templateFile);
    if (handle != INVALID_HANDLE_VALUE) {
        // Handle values are reused at once; what was known of an earlier port is void.
        const DWORD error = ::GetLastError();
        win32::ForgetPort(handle);
        ::SetLastError(error);
    }
    return handle;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) {
    if (!win32::ReadSizeForSystem(file, toRead)) {
        // Done at once with nothing, as the system reports a finished read.
        if (read)
            *read = 0;
        if (overlapped) {
            overlapped->Internal = 0;
            overlapped->InternalHigh = 0;
            if (overlapped->hEvent)
                ::SetEvent(overlapped->hEvent);
        }
        return TRUE;
    }
    return ::ReadFile(file, buffer, toRead, read, overlapped);
}

BOOL CancelIo(HANDLE file) {
    // A pending WaitCommEvent ends when the event mask is set again (with the same mask); not
    // every system ends it on CancelIo. For a handle that is no port GetCommMask fails and this
    // is skipped.
    DWORD mask = 0;
    if (::GetCommMask(file, &mask))
        ::SetCommMask(file, mask);
    return ::CancelIo(file);
}

BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
    if (!::GetCommTimeouts(port, timeouts))
        return FALSE;
    COMMTIMEOUTS wanted{};
    if (win32::RememberedTimeouts(port, wanted)) {
        const COMMTIMEOUTS given = win32::TimeoutsForSystem(wanted);
        if (given.ReadIntervalTimeout == timeouts->ReadIntervalTimeout &&
            given.ReadTotalTimeoutMultiplier == timeouts->ReadTotalTimeoutMultiplier &&
            given.ReadTotalTimeoutConstant == timeouts->ReadTotalTimeoutConstant) {
            timeouts->ReadIntervalTimeout = wanted.ReadIntervalTimeout;
            timeouts->ReadTotalTimeoutMultiplier = wanted.ReadTotalTimeoutMultiplier;
            timeouts->ReadTotalTimeoutConstant = wanted.ReadTotalTimeoutConstant;
        }
    }
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) {
    if (!timeouts)
        return ::SetCommTimeouts(port, nullptr);
    COMMTIMEOUTS given = win32::TimeoutsForSystem(*timeouts);
    if (!::SetCommTimeouts(port, &given))
        return FALSE;
    win32::RememberTimeouts(port, *timeouts);
    return TRUE;
}

} // namespace lcwin
