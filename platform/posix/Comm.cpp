// The communication calls of the layer, on the COM port objects of ComPort.

#include "platform/internal/Comm.h"

#include "platform/internal/Kernel.h"
#include "platform/posix/ComPort.h"

#include <cstddef>

namespace lcwin {

namespace {

// The port a thread used last stays with the thread, so that a stream of reads and writes on one
// port checks that its handle is still open instead of looking it up in the handle table. A
// closed handle is refused as before; the kept object has released its device at the close.
struct LastPort {
    HANDLE handle = nullptr;
    std::shared_ptr<ComPort> port;
};
thread_local LastPort t_lastPort;

std::shared_ptr<ComPort> Port(HANDLE handle) {
    LastPort& last = t_lastPort;
    if (handle && handle == last.handle && HandleStillNames(handle))
        return last.port;
    auto port = LookupHandleAs<ComPort>(handle);
    if (!port) {
        SetLastError(ERROR_INVALID_HANDLE);
        return port;
    }
    last.handle = handle;
    last.port = port;
    return port;
}

} // namespace

HANDLE CreateFileA(const char* name, DWORD /*access*/, DWORD /*shareMode*/,
                   SECURITY_ATTRIBUTES* /*security*/, DWORD creation, DWORD flags,
                   HANDLE /*templateFile*/) {
    // Communication devices are only ever opened, never created; opens are exclusive whatever
    // sharing is asked for.
    if (!name || creation != OPEN_EXISTING) {
        SetLastError(name ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
        return LCW_INVALID_HANDLE_VALUE;
    }
    return ComPort::Open(name, (flags & FILE_FLAG_OVERLAPPED) != 0);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) {
    auto port = Port(file);
    if (!port) {
        if (read)
            *read = 0;
        return FALSE;
    }
    return port->Read(buffer, toRead, read, overlapped);
}

BOOL WriteFile(HANDLE file, const void* data, DWORD toWrite, DWORD* written,
               OVERLAPPED* overlapped) {
    auto port = Port(file);
    if (!port) {
        if (written)
            *written = 0;
        return FALSE;
    }
    return port->Write(data, toWrite, written, overlapped);
}

BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) {
    auto port = LookupHandleAs<ComPort>(file);
    if (!port) {
        // A finished operation's record still tells its result after the port was closed.
        if (overlapped && overlapped->Internal != ERROR_IO_PENDING) {
            if (transferred)
                *transferred = static_cast<DWORD>(overlapped->InternalHigh);
            const auto status = static_cast<DWORD>(overlapped->Internal);
            if (status == ERROR_SUCCESS)
                return TRUE;
            SetLastError(status);
            return FALSE;
        }
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return port->OverlappedResult(overlapped, transferred, wait);
}

BOOL CancelIo(HANDLE file) {
    auto port = Port(file);
    return port ? port->CancelCallingThread() : FALSE;
}

BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) {
    auto p = Port(port);
    return p ? p->Setup(inQueue, outQueue) : FALSE;
}

BOOL GetCommState(HANDLE port, DCB* dcb) {
    auto p = Port(port);
    return p ? p->GetState(dcb) : FALSE;
}

BOOL SetCommState(HANDLE port, const DCB* dcb) {
    auto p = Port(port);
    return p ? p->SetState(dcb) : FALSE;
}

BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
    auto p = Port(port);
    return p ? p->GetTimeouts(timeouts) : FALSE;
}

BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) {
    auto p = Port(port);
    return p ? p->SetTimeouts(timeouts) : FALSE;
}

BOOL SetCommMask(HANDLE port, DWORD mask) {
    auto p = Port(port);
    return p ? p->SetMask(mask) : FALSE;
}

BOOL GetCommMask(HANDLE port, DWORD* mask) {
    auto p = Port(port);
    return p ? p->GetMask(mask) : FALSE;
}

BOOL WaitCommEvent(HANDLE port, DWORD* events, OVERLAPPED* overlapped) {
    auto p = Port(port);
    return p ? p->WaitEvent(events, overlapped) : FALSE;
}

BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* status) {
    auto p = Port(port);
    return p ? p->ClearError(errors, status) : FALSE;
}

BOOL PurgeComm(HANDLE port, DWORD flags) {
    auto p = Port(port);
    return p ? p->Purge(flags) : FALSE;
}

BOOL SetCommBreak(HANDLE port) {
    auto p = Port(port);
    return p ? p->Break(true) : FALSE;
}

BOOL ClearCommBreak(HANDLE port) {
    auto p = Port(port);
    return p ? p->Break(false) : FALSE;
}

BOOL GetCommModemStatus(HANDLE port, DWORD* status) {
    auto p = Port(port);
    return p ? p->ModemStatus(status) : FALSE;
}

BOOL GetDefaultCommConfigA(const char* name, COMMCONFIG* config, DWORD* size) {
    return ComPort::DefaultConfig(name, config, size);
}

BOOL SetCommConfig(HANDLE port, const COMMCONFIG* config, DWORD size) {
    auto p = Port(port);
    if (!p)
        return FALSE;
    if (!config || size < offsetof(COMMCONFIG, dcb) + sizeof(DCB)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return p->SetState(&config->dcb);
}

} // namespace lcwin
