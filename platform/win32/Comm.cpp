#include "platform/internal/Comm.h"

#include "platform/PortMap.h"
#include "platform/win32/Compat.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace lcwin {

namespace {

// The layer's rule for a line that stops taking bytes (Comm.h): writes on a COM port with write
// time-outs are whole or nothing. The system ends a timed-out write with the bytes the line took
// and drops the rest; the layer keeps that rest, writes it ahead of the port's next write, and
// counts the cut write done whole. A write that finds a rest it cannot get out within its own
// bound ends with nothing written.
constexpr size_t kOwedLimit = 4096;

struct PortWrites {
    bool overlapped = false;
    std::mutex lock;                 // one write at a time on the port
    std::vector<unsigned char> owed; // the rest of a cut write, not yet on the line
};

std::mutex& PortsLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::map<HANDLE, std::shared_ptr<PortWrites>>& Ports() {
    static auto* ports = new std::map<HANDLE, std::shared_ptr<PortWrites>>;
    return *ports;
}

// The state holds no handle of its own, so a port closed without the layer knowing leaves
// nothing open behind; a new open under the same handle value replaces it.
void RegisterPort(HANDLE handle, bool overlapped) {
    auto writes = std::make_shared<PortWrites>();
    writes->overlapped = overlapped;
    std::lock_guard<std::mutex> lock(PortsLock());
    Ports()[handle] = std::move(writes);
}

std::shared_ptr<PortWrites> FindPort(HANDLE handle) {
    std::lock_guard<std::mutex> lock(PortsLock());
    auto it = Ports().find(handle);
    return it == Ports().end() ? nullptr : it->second;
}

// Whether the port's write time-outs can end a write early (without them nothing is ever cut).
bool WritesBounded(HANDLE port) {
    COMMTIMEOUTS t{};
    return ::GetCommTimeouts(port, &t) &&
           (t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0);
}

// One system write, waited for within the call on the caller's record (null on a synchronous
// port); the port's time-outs bound it.
BOOL WriteAndWait(HANDLE port, const void* data, DWORD size, DWORD& count, OVERLAPPED* record) {
    count = 0;
    if (::WriteFile(port, data, size, &count, record))
        return TRUE;
    if (!record || ::GetLastError() != ERROR_IO_PENDING)
        return FALSE;
    return ::GetOverlappedResult(port, record, &count, TRUE);
}

// Reports a write that has ended within the call, as the system reports one done at once.
BOOL EndedAtOnce(DWORD count, DWORD* written, OVERLAPPED* overlapped) {
    if (written)
        *written = count;
    if (overlapped) {
        overlapped->Internal = 0;
        overlapped->InternalHigh = count;
        if (overlapped->hEvent)
            ::SetEvent(overlapped->hEvent);
    }
    return TRUE;
}

} // namespace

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
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (::GetFileType(handle) == FILE_TYPE_CHAR && ::GetCommState(handle, &dcb))
            RegisterPort(handle, (flags & FILE_FLAG_OVERLAPPED) != 0);
        ::SetLastError(error);
    }
    return handle;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) {
    if (const DWORD fault = PortFaultForTest(file)) {
        ::SetLastError(fault);
        return FALSE;
    }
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

BOOL WriteFile(HANDLE file, const void* data, DWORD toWrite, DWORD* written,
               OVERLAPPED* overlapped) {
    if (const DWORD fault = PortFaultForTest(file)) {
        ::SetLastError(fault);
        return FALSE;
    }
    const std::shared_ptr<PortWrites> w = FindPort(file);
    // An overlapped port needs the caller's record (the system refuses a write without one).
    if (!w || (w->overlapped && !overlapped) || !WritesBounded(file))
        return ::WriteFile(file, data, toWrite, written, overlapped);
    std::lock_guard<std::mutex> lock(w->lock);
    if (!w->owed.empty()) {
        DWORD sent = 0;
        const BOOL ok = WriteAndWait(file, w->owed.data(), static_cast<DWORD>(w->owed.size()), sent,
                                     overlapped);
        w->owed.erase(w->owed.begin(), w->owed.begin() + sent);
        if (!ok)
            return FALSE; // the system's code stays the last error
        if (!w->owed.empty())
            return EndedAtOnce(0, written, overlapped); // the line still holds the cut frame
    }
    DWORD count = 0;
    if (!WriteAndWait(file, data, toWrite, count, overlapped))
        return FALSE;
    if (count > 0 && count < toWrite && toWrite - count <= kOwedLimit) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        w->owed.assign(bytes + count, bytes + toWrite);
        count = toWrite;
    }
    return EndedAtOnce(count, written, overlapped);
}

BOOL PurgeComm(HANDLE port, DWORD flags) {
    if (flags & PURGE_TXCLEAR) {
        if (const std::shared_ptr<PortWrites> w = FindPort(port)) {
            std::lock_guard<std::mutex> lock(w->lock);
            w->owed.clear();
        }
    }
    return ::PurgeComm(port, flags);
}

BOOL CancelIoEx(HANDLE file, OVERLAPPED* record) {
    if (CancelsHeldForTest(file))
        return TRUE;
    return ::CancelIoEx(file, record);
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
