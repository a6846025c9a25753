// The communication calls of the layer, on the COM port objects of ComPort.

#include "platform/internal/Comm.h"

#include "platform/internal/Kernel.h"
#include "platform/posix/ComPort.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lcwin {

namespace {

// The ports a thread used lately stay with the thread, so that a call checks that the handle is
// still open (one atomic load, no lock) instead of looking it up in the handle table under its
// slot's lock. A station's thread may serve hundreds of drivers in turn, so the cache holds many
// ports: direct-mapped by the low bits of the handle, where the table keeps the slot number, so
// handles that are open at the same time do not push each other out until there are more than
// kCachedPorts of them. A closed handle is refused as before (its slot's generation has moved
// on); the kept object has released its device at the close, and its entry lets it go at the
// next use of that entry or when the thread ends.
struct CachedPort {
    HANDLE handle = nullptr;
    std::shared_ptr<ComPort> port;
};
constexpr size_t kCachedPorts = 1024; // a power of two
struct PortCache {
    CachedPort entries[kCachedPorts];
    // Reads and writes under way on this thread (a wire-trace handler may start one inside
    // another). While there are any, no entry changes: they use the ports the entries keep.
    int dataCalls = 0;

    CachedPort& EntryFor(HANDLE handle) {
        return entries[reinterpret_cast<std::uintptr_t>(handle) & (kCachedPorts - 1)];
    }
};
// Made at a thread's first port call (one allocation per thread, never per call).
thread_local std::unique_ptr<PortCache> t_ports;

PortCache& Cache() {
    if (!t_ports)
        t_ports = std::make_unique<PortCache>();
    return *t_ports;
}

// The port behind a live handle, or null (last error untouched).
std::shared_ptr<ComPort> FindPort(HANDLE handle) {
    if (!handle)
        return nullptr;
    PortCache& cache = Cache();
    CachedPort& entry = cache.EntryFor(handle);
    if (entry.handle == handle && HandleStillNames(handle))
        return entry.port;
    std::shared_ptr<ComPort> port = LookupHandleAs<ComPort>(handle);
    if (cache.dataCalls > 0)
        return port; // the entries stay as they are (PortCache::dataCalls)
    if (port) {
        entry.handle = handle;
        entry.port = port;
    } else if (entry.handle == handle) {
        // Closed since: the entry lets the object go now rather than at the next port that
        // takes the entry.
        entry.handle = nullptr;
        entry.port.reset();
    }
    return port;
}

std::shared_ptr<ComPort> Port(HANDLE handle) {
    std::shared_ptr<ComPort> port = FindPort(handle);
    if (!port)
        SetLastError(ERROR_INVALID_HANDLE);
    return port;
}

// A read or write, call(port), on the port behind the handle; FALSE with 6 and a count of 0 when
// there is none. The path every command of every driver takes, so it touches as little as it can:
// a port the thread's cache holds is used as it is, without the check of the handle's slot in the
// table (a thread serving many ports would find each slot cold) and without a reference of the
// call's own (the entry keeps the port, and does not change during the call). A handle closed
// since is still refused with 6: its port shut down at the close, and Read and Write refuse a
// shut-down port with 6 as their first step, under the port lock.
template <typename Call> BOOL DataCall(HANDLE handle, DWORD* count, Call call) {
    if (!handle) {
        if (count)
            *count = 0;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    PortCache& cache = Cache();
    const CachedPort& entry = cache.EntryFor(handle);
    std::shared_ptr<ComPort> held; // a port looked up in the table for this call
    ComPort* port = entry.handle == handle ? entry.port.get() : nullptr;
    if (!port) {
        held = Port(handle);
        port = held.get();
    }
    if (!port) {
        if (count)
            *count = 0;
        return FALSE;
    }
    // The lines of the port object a read or write takes (ComPort.h keeps them together), asked
    // for at once rather than one after the other as the call reaches them.
    for (std::size_t line = 0; line < 3; ++line)
        __builtin_prefetch(reinterpret_cast<const char*>(port) + 64 * line);
    struct Under {
        int& calls;
        explicit Under(int& c) : calls(c) { ++calls; }
        Under(const Under&) = delete;
        Under& operator=(const Under&) = delete;
        ~Under() { --calls; }
    } under(cache.dataCalls);
    return call(*port);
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
    return DataCall(file, read,
                    [&](ComPort& port) { return port.Read(buffer, toRead, read, overlapped); });
}

BOOL WriteFile(HANDLE file, const void* data, DWORD toWrite, DWORD* written,
               OVERLAPPED* overlapped) {
    return DataCall(file, written,
                    [&](ComPort& port) { return port.Write(data, toWrite, written, overlapped); });
}

BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) {
    auto port = FindPort(file);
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
