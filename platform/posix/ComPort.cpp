#include "platform/posix/ComPort.h"

#include "platform/PortMap.h"
#include "platform/internal/Clock.h"
#include "platform/internal/Sync.h"
#include "platform/internal/WireTraceInternal.h"
#include "platform/posix/SystemCall.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// The port's life (open, close) and its data operations as the comm calls see them; the engine
// that finishes pending operations is in ComPortEngine.cpp, the line settings in
// ComPortSettings.cpp, the modem lines, event mask, purge and break in ComPortLines.cpp.

namespace lcwin {

namespace {

void CloseFd(int fd) {
    if (fd >= 0)
        ::close(fd); // not retried: Linux releases the descriptor even when close reports EINTR
}

// The open ports, for DuplicateOpenDescriptor; a port leaves before its descriptor is closed.
std::mutex& OpenPortsMutex() {
    static std::mutex mutex;
    return mutex;
}
std::vector<ComPort*>& OpenPorts() {
    static std::vector<ComPort*> ports;
    return ports;
}

} // namespace

// ---- opening and closing ----

HANDLE ComPort::Open(const char* name, bool overlapped) {
    const CString resolved = ResolveComPortPath(name);
    if (resolved.IsEmpty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return LCW_INVALID_HANDLE_VALUE;
    }
    const std::string path = resolved.GetString();
    // Only terminal devices are opened; anything else is refused before it is touched.
    struct stat st {};
    if (::stat(path.c_str(), &st) < 0) {
        SetLastErrorFromErrno(errno);
        return LCW_INVALID_HANDLE_VALUE;
    }
    if (!S_ISCHR(st.st_mode)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return LCW_INVALID_HANDLE_VALUE;
    }
    const int fd = RetryOnEintr(
        [&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return LCW_INVALID_HANDLE_VALUE;
    }
    if (!::isatty(fd)) {
        CloseFd(fd);
        SetLastError(ERROR_NOT_SUPPORTED);
        return LCW_INVALID_HANDLE_VALUE;
    }
    // Exclusive, across processes as well: flock belongs to this open of the device.
    if (RetryOnEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) < 0) {
        const int err = errno;
        CloseFd(fd);
        SetLastError(err == EWOULDBLOCK ? ERROR_ACCESS_DENIED : ErrorFromErrno(err));
        return LCW_INVALID_HANDLE_VALUE;
    }
    auto port = std::make_shared<ComPort>(fd, path, overlapped);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        SetLastErrorFromErrno(errno);
        return LCW_INVALID_HANDLE_VALUE; // the port's destructor closes the descriptor
    }
    port->m_wakeFd = wake;
    {
        std::lock_guard<std::mutex> lock(port->m_mutex);
        if (!port->ConfigureRawLocked())
            return LCW_INVALID_HANDLE_VALUE; // last error set
    }
    {
        std::lock_guard<std::mutex> lock(OpenPortsMutex());
        OpenPorts().push_back(port.get());
    }
    return RegisterHandle(std::move(port));
}

int ComPort::DuplicateOpenDescriptor(const std::string& path) {
    std::lock_guard<std::mutex> ports(OpenPortsMutex());
    for (ComPort* port : OpenPorts()) {
        if (port->m_path != path)
            continue;
        std::lock_guard<std::mutex> lock(port->m_mutex);
        if (port->m_closed || port->m_fd < 0)
            continue;
        return ::fcntl(port->m_fd, F_DUPFD_CLOEXEC, 0);
    }
    return -1;
}

ComPort::ComPort(int fd, std::string path, bool overlapped)
    : m_fd(fd), m_overlapped(overlapped), m_path(std::move(path)) {
    m_reads.reserve(kUsualPendingOps);
    m_writes.reserve(kUsualPendingOps);
    m_waits.reserve(kUsualPendingOps);
    m_spareOps.reserve(kUsualPendingOps);
    // One record from the start: a caller that waits for its write has one operation pending.
    m_spareOps.push_back(std::make_shared<Op>());
}

ComPort::~ComPort() {
    Shutdown();
}

void ComPort::OnHandleClosed() {
    Shutdown();
}

void ComPort::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(OpenPortsMutex());
        auto& ports = OpenPorts();
        ports.erase(std::remove(ports.begin(), ports.end(), this), ports.end());
    }
    std::thread worker;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_closed && m_fd < 0)
            return;
        LetOwedRestOutLocked(lock);
        m_closed = true;
        CompleteAllLocked(ERROR_OPERATION_ABORTED, true, true, true);
        m_stopping = true;
        WakeWorker();
        worker = std::move(m_worker);
    }
    if (worker.joinable()) {
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();
        else
            worker.join();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseFd(m_fd); // also releases the exclusive lock
    m_fd = -1;
    m_recordEventHandle = nullptr;
    m_recordEvent.reset();
    CloseFd(m_wakeFd);
    m_wakeFd = -1;
}

// A rest the port still owes (KeepRestLocked) is given the write time-outs' bound to go out before
// the close, so that a handle closed on a line that has just stopped taking bytes leaves no half
// frame behind when it can be helped.
void ComPort::LetOwedRestOutLocked(std::unique_lock<std::mutex>& lock) {
    if (m_owed.empty() || m_hungUp || !m_worker.joinable() ||
        m_worker.get_id() == std::this_thread::get_id())
        return;
    const std::uint64_t ms = std::uint64_t{m_timeouts.WriteTotalTimeoutMultiplier} * m_owed.size() +
                             m_timeouts.WriteTotalTimeoutConstant;
    if (ms == 0)
        return; // writes without a bound: nothing to wait by
    const Deadline until =
        Deadline::AfterMs(static_cast<DWORD>(std::min<std::uint64_t>(ms, 60000)));
    m_done.wait_until(lock, until.At(), [&] { return m_owed.empty() || m_hungUp; });
}

// ---- helpers ----

BOOL ComPort::Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

BOOL ComPort::UsableLocked() {
    if (m_closed)
        return Fail(ERROR_INVALID_HANDLE);
    if (m_hungUp)
        return Fail(kHangUpError);
    return TRUE;
}

BOOL ComPort::FailErrno(int err) {
    if (err == EIO) {
        HangUpLocked();
        return Fail(kHangUpError);
    }
    return Fail(ErrorFromErrno(err));
}

// The platform clears a record's event whenever an operation is started with it. From then on the
// record reports the new operation; one still pending with it only fills it when it ends.
Event* ComPort::RecordEventLocked(OVERLAPPED* ov) {
    if (!ov)
        return nullptr;
    Event* event = nullptr;
    if (ov->hEvent) {
        // The port keeps the event of the record it last saw (a port's user usually has one), so
        // that an operation checks that the event's handle is still open (on the event object,
        // which it reads anyway) instead of looking the handle up in the table.
        if (ov->hEvent == m_recordEventHandle && !m_recordEvent->HandleClosed()) {
            event = m_recordEvent.get();
        } else if (std::shared_ptr<Event> found = LookupHandleAs<Event>(ov->hEvent)) {
            m_recordEventHandle = ov->hEvent;
            m_recordEvent = std::move(found);
            event = m_recordEvent.get();
        } else {
            SetLastError(ERROR_INVALID_HANDLE);
        }
    }
    for (auto* list : {&m_reads, &m_writes, &m_waits}) {
        for (const OpPtr& op : *list) {
            if (op->ov == ov)
                op->superseded = true;
        }
    }
    return event;
}

BOOL ComPort::FailUnsignalled(Event* event, DWORD code) {
    if (event)
        event->Reset();
    return Fail(code);
}

// ---- operations ----

BOOL ComPort::Read(void* buffer, DWORD size, DWORD* read, OVERLAPPED* ov) {
    if (read)
        *read = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_closed)
        return Fail(ERROR_INVALID_HANDLE);
    Event* const event = RecordEventLocked(ov);
    if (!buffer && size > 0)
        return FailUnsignalled(event, ERROR_INVALID_PARAMETER);
    if (m_overlapped && !ov)
        return FailUnsignalled(event, ERROR_INVALID_PARAMETER);
    PullLocked(); // serves the reads already waiting first
    if (m_hungUp && m_in.empty())
        return FailUnsignalled(event, kHangUpError);

    const COMMTIMEOUTS t = m_timeouts;
    const bool immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                           t.ReadTotalTimeoutConstant == 0;
    const bool firstByteEnds =
        t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
        t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD;
    auto* out = static_cast<unsigned char*>(buffer);
    DWORD done = 0;
    if (m_reads.empty()) {
        done = static_cast<DWORD>(std::min<size_t>(size, m_in.size()));
        std::copy_n(m_in.begin(), done, out);
        m_in.erase(m_in.begin(), m_in.begin() + done);
        TraceWire(m_path.c_str(), WireDirection::In, out, done);
    }
    if (immediate || done == size || (firstByteEnds && done > 0) || m_hungUp) {
        if (read)
            *read = done;
        if (ov) {
            ov->Internal = ERROR_SUCCESS;
            ov->InternalHigh = done;
            if (event)
                event->Set();
        }
        return TRUE;
    }
    if (event)
        event->Reset();
    const OpPtr op = NewOpLocked(Kind::Read);
    op->ov = ov;
    op->in = out;
    op->size = size;
    op->done = done;
    op->firstByteEnds = firstByteEnds;
    if (firstByteEnds) {
        op->total = Deadline::AfterMs(t.ReadTotalTimeoutConstant);
    } else {
        const std::uint64_t total =
            std::uint64_t{t.ReadTotalTimeoutMultiplier} * size + t.ReadTotalTimeoutConstant;
        if (total > 0)
            op->total =
                Deadline::AfterMs(static_cast<DWORD>(std::min<std::uint64_t>(total, MAXDWORD - 1)));
        op->interval = t.ReadIntervalTimeout;
        if (op->interval && done > 0)
            op->gap = Deadline::AfterMs(op->interval);
    }
    const BOOL ok = StartPendingLocked(lock, op);
    if (!m_overlapped && read)
        *read = op->done;
    return ok;
}

BOOL ComPort::Write(const void* data, DWORD size, DWORD* written, OVERLAPPED* ov) {
    if (written)
        *written = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_closed)
        return Fail(ERROR_INVALID_HANDLE);
    // The record's event is set when the write completes; one that completes at once on a
    // record whose event is still set from the last leaves it alone. Every path looks the event
    // up (RecordEventLocked) before it reports, but the write's system call comes first: a pty
    // write costs the more the longer ago the line's last write was, so whatever runs ahead of it
    // is paid twice.
    if (!data && size > 0)
        return FailUnsignalled(RecordEventLocked(ov), ERROR_INVALID_PARAMETER);
    if (m_overlapped && !ov)
        return FailUnsignalled(RecordEventLocked(ov), ERROR_INVALID_PARAMETER);
    if (m_hungUp)
        return FailUnsignalled(RecordEventLocked(ov), kHangUpError);
    const auto* bytes = static_cast<const unsigned char*>(data);
    DWORD done = 0;
    if (m_writes.empty() && m_owed.empty() && size > 0) {
        // The record's event, read once the write is done, is fetched during the system call:
        // its state sits at its end, and a thread serving many ports finds it cold.
        if (ov && ov->hEvent && ov->hEvent == m_recordEventHandle)
            __builtin_prefetch(reinterpret_cast<const char*>(m_recordEvent.get()) + sizeof(Event) -
                               1);
        ssize_t k = RetryOnEintr([&] { return ::write(m_fd, bytes, size); });
        if (k < 0) {
            const int err = errno;
            if (err != EAGAIN) {
                if (Event* const event = RecordEventLocked(ov))
                    event->Reset();
                return FailErrno(err);
            }
            k = 0;
        }
        done = static_cast<DWORD>(k);
        TraceWire(m_path.c_str(), WireDirection::Out, bytes, done);
        // Started and not finished: the port keeps the rest (KeepRestLocked).
        if (done > 0 && done < size && KeepRestLocked(bytes + done, size - done))
            done = size;
    }
    Event* const event = RecordEventLocked(ov);
    if (done == size && m_writes.empty()) {
        if (written)
            *written = done;
        if (ov) {
            ov->Internal = ERROR_SUCCESS;
            ov->InternalHigh = done;
            if (event)
                event->Set();
        }
        FireTxEmptyLocked();
        return TRUE;
    }
    if (event)
        event->Reset();
    const OpPtr op = NewOpLocked(Kind::Write);
    op->ov = ov;
    op->out = bytes;
    op->size = size;
    op->done = done;
    const std::uint64_t total = std::uint64_t{m_timeouts.WriteTotalTimeoutMultiplier} * size +
                                m_timeouts.WriteTotalTimeoutConstant;
    if (total > 0)
        op->total =
            Deadline::AfterMs(static_cast<DWORD>(std::min<std::uint64_t>(total, MAXDWORD - 1)));
    const BOOL ok = StartPendingLocked(lock, op);
    if (!m_overlapped && written)
        *written = op->done;
    return ok;
}

BOOL ComPort::WaitEvent(DWORD* events, OVERLAPPED* ov) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_closed)
        return Fail(ERROR_INVALID_HANDLE);
    Event* const event = RecordEventLocked(ov);
    if (event)
        event->Reset();
    if (!events || (m_overlapped && !ov))
        return Fail(ERROR_INVALID_PARAMETER);
    // One wait at a time, and none without a mask, as the platform has it.
    if (!m_waits.empty() || m_mask == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    if (m_hungUp)
        return Fail(kHangUpError);
    if (m_mask & kInputEvents)
        PullLocked();
    if (m_hungUp)
        return Fail(kHangUpError);
    if (m_history & m_mask) {
        *events = m_history & m_mask;
        m_history = 0;
        if (ov) {
            ov->Internal = ERROR_SUCCESS;
            ov->InternalHigh = 0;
            if (event)
                event->Set();
        }
        return TRUE;
    }
    const OpPtr op = NewOpLocked(Kind::Wait);
    op->ov = ov;
    op->events = events;
    return StartPendingLocked(lock, op);
}

BOOL ComPort::OverlappedResult(OVERLAPPED* ov, DWORD* transferred, BOOL wait) {
    if (!ov)
        return Fail(ERROR_INVALID_PARAMETER);
    std::unique_lock<std::mutex> lock(m_mutex);
    // The latest operation started with the record is the one it reports (a record may carry an
    // event wait and then a read or write, as the SP200 engine does).
    OpPtr found;
    for (auto* list : {&m_waits, &m_reads, &m_writes}) {
        for (const OpPtr& op : *list) {
            if (op->ov == ov && !op->superseded)
                found = op;
        }
    }
    DWORD status;
    DWORD bytes;
    if (found) {
        if (!wait)
            return Fail(ERROR_IO_INCOMPLETE);
        m_done.wait(lock, [&] { return found->finished; });
        status = found->status;
        bytes = found->done;
    } else {
        status = static_cast<DWORD>(ov->Internal);
        bytes = static_cast<DWORD>(ov->InternalHigh);
        if (status == ERROR_IO_PENDING)
            return Fail(ERROR_IO_INCOMPLETE);
    }
    if (transferred)
        *transferred = bytes;
    if (status != ERROR_SUCCESS)
        return Fail(status);
    return TRUE;
}

BOOL ComPort::CancelCallingThread() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return Fail(ERROR_INVALID_HANDLE);
    const std::thread::id self = std::this_thread::get_id();
    for (auto* list : {&m_reads, &m_writes, &m_waits}) {
        for (size_t i = 0; i < list->size();) {
            OpPtr op = (*list)[i];
            if (op->thread == self)
                CompleteLocked(op, ERROR_OPERATION_ABORTED);
            else
                ++i;
        }
    }
    return TRUE;
}

} // namespace lcwin
