#include "platform/posix/ComPort.h"

#include "platform/PortMap.h"
#include "platform/internal/Clock.h"
#include "platform/internal/Sync.h"
#include "platform/internal/WireTraceInternal.h"
#include "platform/posix/SystemCall.h"
#include "platform/posix/TermiosSpeed.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace lcwin {

namespace {

// What every operation reports once the device has hung up (a USB adapter pulled, the other side
// of a pseudo-terminal closed).
constexpr DWORD kHangUpError = ERROR_DEVICE_NOT_CONNECTED;
constexpr DWORD kInputEvents = EV_RXCHAR | EV_RXFLAG | EV_BREAK | EV_ERR;

struct SpeedEntry {
    DWORD rate;
    speed_t code;
};
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool StandardSpeed(DWORD rate, speed_t* code) {
    for (const SpeedEntry& e : kSpeeds) {
        if (e.rate == rate) {
            *code = e.code;
            return true;
        }
    }
    return false;
}

DWORD RateFromCode(speed_t code) {
    for (const SpeedEntry& e : kSpeeds) {
        if (e.code == code)
            return e.rate;
    }
    return 0;
}

int GetAttr(int fd, termios* t) {
    return RetryOnEintr([&] { return ::tcgetattr(fd, t); });
}

int SetAttr(int fd, const termios* t) {
    return RetryOnEintr([&] { return ::tcsetattr(fd, TCSANOW, t); });
}

void CloseFd(int fd) {
    if (fd >= 0)
        ::close(fd); // not retried: Linux releases the descriptor even when close reports EINTR
}

} // namespace

struct ComPort::Op {
    Kind kind;
    OVERLAPPED* ov = nullptr;
    std::thread::id thread;
    unsigned char* in = nullptr;
    const unsigned char* out = nullptr;
    DWORD size = 0;
    DWORD done = 0;
    DWORD* events = nullptr;
    DWORD bits = 0;
    Deadline total = Deadline::Never();
    DWORD interval = 0; // 0: no interval time-out
    Deadline gap = Deadline::Never();
    bool firstByteEnds = false;
    bool finished = false;
    DWORD status = ERROR_IO_PENDING;
    bool superseded = false; // a later operation took over the record for its result
};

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
    return RegisterHandle(std::move(port));
}

namespace {
// Room for the operations a port usually has pending at once, and as many spare records.
constexpr size_t kUsualPendingOps = 4;
} // namespace

ComPort::ComPort(int fd, std::string path, bool overlapped)
    : m_path(std::move(path)), m_overlapped(overlapped), m_fd(fd) {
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
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed && m_fd < 0)
            return;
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

// Raw mode: no echo, no line editing, no translation; break and line errors marked in the stream
// (PARMRK) so they can be reported as events; reads never block (VMIN 1 with O_NONBLOCK, so 0
// from read means a hang-up).
bool ComPort::ConfigureRawLocked() {
    termios t{};
    if (GetAttr(m_fd, &t) < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK | IMAXBEL);
    t.c_iflag |= PARMRK;
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (SetAttr(m_fd, &t) < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    // The kept members start as the platform's defaults: DTR and RTS on, the usual flow limits.
    m_dcb = DCB{};
    m_dcb.DCBlength = sizeof(DCB);
    m_dcb.fBinary = 1;
    m_dcb.fDtrControl = DTR_CONTROL_ENABLE;
    m_dcb.fRtsControl = RTS_CONTROL_ENABLE;
    m_dcb.XonLim = 2048;
    m_dcb.XoffLim = 512;
    m_dcb.XonChar = 0x11;
    m_dcb.XoffChar = 0x13;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        m_dcb.ByteSize = 5;
        break;
    case CS6:
        m_dcb.ByteSize = 6;
        break;
    case CS7:
        m_dcb.ByteSize = 7;
        break;
    default:
        m_dcb.ByteSize = 8;
        break;
    }
    m_dcb.Parity = NOPARITY;
    if (t.c_cflag & PARENB)
        m_dcb.Parity = (t.c_cflag & CMSPAR) ? ((t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY)
                                            : ((t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY);
    m_dcb.StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    return true;
}

BOOL ComPort::DefaultConfig(const char* name, COMMCONFIG* config, DWORD* size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!config || *size < sizeof(COMMCONFIG)) {
        *size = sizeof(COMMCONFIG);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const CString path = ResolveComPortPath(name);
    struct stat st {};
    if (path.IsEmpty() || ::stat(path.GetString(), &st) < 0 || !S_ISCHR(st.st_mode)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::memset(config, 0, sizeof(COMMCONFIG));
    config->dwSize = sizeof(COMMCONFIG);
    config->wVersion = 1;
    DCB& d = config->dcb;
    d.DCBlength = sizeof(DCB);
    d.BaudRate = 9600;
    d.fBinary = 1;
    d.fDtrControl = DTR_CONTROL_ENABLE;
    d.fRtsControl = RTS_CONTROL_ENABLE;
    d.XonLim = 2048;
    d.XoffLim = 512;
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    *size = sizeof(COMMCONFIG);
    return TRUE;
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

template <typename Out, typename Body> BOOL ComPort::Report(Out* out, Needs needs, Body body) {
    if (!out)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (needs == Needs::Usable) {
        if (!UsableLocked())
            return FALSE;
    } else if (m_closed) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    return body();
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
        // that an operation checks the handle instead of looking it up in the table.
        if (ov->hEvent == m_recordEventHandle && HandleStillNames(m_recordEventHandle)) {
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

void ComPort::WakeWorker() {
    if (m_wakeFd < 0)
        return;
    const std::uint64_t one = 1;
    RetryOnEintr([&] { return ::write(m_wakeFd, &one, sizeof one); });
    // EAGAIN means the counter is already non-zero: the worker wakes anyway.
}

void ComPort::StartWorkerLocked() {
    if (!m_worker.joinable())
        m_worker = std::thread(&ComPort::WorkerMain, this);
}

ComPort::OpPtr ComPort::NewOpLocked(Kind kind) {
    for (const OpPtr& spare : m_spareOps) {
        if (spare.use_count() == 1) {
            *spare = Op{};
            spare->kind = kind;
            return spare;
        }
    }
    auto op = std::make_shared<Op>();
    op->kind = kind;
    if (m_spareOps.size() < kUsualPendingOps)
        m_spareOps.push_back(op);
    return op;
}

BOOL ComPort::StartPendingLocked(std::unique_lock<std::mutex>& lock, const OpPtr& op) {
    op->thread = std::this_thread::get_id();
    switch (op->kind) {
    case Kind::Read:
        m_reads.push_back(op);
        break;
    case Kind::Write:
        m_writes.push_back(op);
        break;
    case Kind::Wait:
        m_waits.push_back(op);
        break;
    }
    if (op->ov) {
        op->ov->Internal = ERROR_IO_PENDING;
        op->ov->InternalHigh = 0;
    }
    StartWorkerLocked();
    WakeWorker();
    if (m_overlapped)
        return Fail(ERROR_IO_PENDING);
    m_done.wait(lock, [&] { return op->finished; });
    if (op->status != ERROR_SUCCESS)
        return Fail(op->status);
    return TRUE;
}

void ComPort::CompleteLocked(const OpPtr& op, DWORD status) {
    std::vector<OpPtr>& list =
        op->kind == Kind::Read ? m_reads : (op->kind == Kind::Write ? m_writes : m_waits);
    list.erase(std::remove(list.begin(), list.end(), op), list.end());
    op->finished = true;
    op->status = status;
    if (op->kind == Kind::Wait && status == ERROR_SUCCESS && op->events)
        *op->events = op->bits;
    if (op->ov) {
        op->ov->Internal = status;
        op->ov->InternalHigh = op->done;
        if (op->ov->hEvent)
            SetEvent(op->ov->hEvent);
    }
    m_done.notify_all();
}

void ComPort::CompleteAllLocked(DWORD status, bool reads, bool writes, bool waits) {
    auto drain = [&](std::vector<OpPtr>& list) {
        while (!list.empty()) {
            OpPtr op = list.front();
            CompleteLocked(op, status);
        }
    };
    if (reads)
        drain(m_reads);
    if (writes)
        drain(m_writes);
    if (waits)
        drain(m_waits);
}

void ComPort::HangUpLocked() {
    if (m_hungUp)
        return;
    m_hungUp = true;
    ServeReadsLocked(); // what had arrived before still goes to the waiting reads
    CompleteAllLocked(kHangUpError, true, true, true);
}

// ---- input ----

DWORD ComPort::MarkDecoder::Decode(const unsigned char* in, size_t n, bool parityCheck,
                                   std::deque<unsigned char>& out, DWORD& errors) {
    DWORD events = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = in[i];
        switch (state) {
        case 0:
            if (c == 0xFF)
                state = 1;
            else
                out.push_back(c);
            break;
        case 1:
            if (c == 0xFF) {
                out.push_back(0xFF);
                state = 0;
            } else if (c == 0x00) {
                state = 2;
            } else {
                out.push_back(0xFF);
                out.push_back(c);
                state = 0;
            }
            break;
        default:
            state = 0;
            if (c == 0x00) {
                events |= EV_BREAK;
                errors |= CE_BREAK;
            } else {
                events |= EV_ERR;
                errors |= parityCheck ? CE_RXPARITY : CE_FRAME;
                out.push_back(c);
            }
            break;
        }
    }
    return events;
}

void ComPort::PullLocked() {
    if (m_hungUp || m_fd < 0)
        return;
    DWORD events = 0;
    unsigned char buf[4096];
    while (m_in.size() < m_inLimit) {
        const size_t want = std::min(sizeof buf, m_inLimit - m_in.size());
        const ssize_t n = RetryOnEintr([&] { return ::read(m_fd, buf, want); });
        if (n > 0) {
            const size_t before = m_in.size();
            events |=
                m_decoder.Decode(buf, static_cast<size_t>(n), m_dcb.fParity != 0, m_in, m_errors);
            if (m_in.size() > before) {
                events |= EV_RXCHAR;
                const auto flag = static_cast<unsigned char>(m_dcb.EvtChar);
                if (std::find(m_in.begin() + static_cast<std::ptrdiff_t>(before), m_in.end(),
                              flag) != m_in.end())
                    events |= EV_RXFLAG;
            }
            continue;
        }
        if (n == 0 || errno == EIO) {
            ServeReadsLocked();
            FireEventsLocked(events);
            HangUpLocked();
            return;
        }
        break; // EAGAIN: nothing more for now
    }
    ServeReadsLocked();
    FireEventsLocked(events);
}

bool ComPort::ReadDoneLocked(const Op& op) const {
    return op.done == op.size || (op.firstByteEnds && op.done > 0);
}

void ComPort::ServeReadsLocked() {
    while (!m_reads.empty() && !m_in.empty()) {
        OpPtr op = m_reads.front();
        const size_t n = std::min<size_t>(op->size - op->done, m_in.size());
        std::copy_n(m_in.begin(), n, op->in + op->done);
        m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(n));
        TraceWire(m_path.c_str(), WireDirection::In, op->in + op->done, n);
        op->done += static_cast<DWORD>(n);
        if (op->interval)
            op->gap = Deadline::AfterMs(op->interval);
        if (!ReadDoneLocked(*op))
            break;
        CompleteLocked(op, ERROR_SUCCESS);
    }
}

// ---- output ----

void ComPort::ServeWritesLocked() {
    bool completed = false;
    while (!m_writes.empty() && !m_hungUp) {
        OpPtr op = m_writes.front();
        ssize_t k = 0;
        if (op->done < op->size)
            k = RetryOnEintr(
                [&] { return ::write(m_fd, op->out + op->done, op->size - op->done); });
        if (k < 0) {
            const int err = errno;
            if (err == EAGAIN)
                break;
            if (err == EIO) {
                HangUpLocked();
                return;
            }
            CompleteLocked(op, ErrorFromErrno(err));
            continue;
        }
        TraceWire(m_path.c_str(), WireDirection::Out, op->out + op->done, static_cast<size_t>(k));
        op->done += static_cast<DWORD>(k);
        if (op->done < op->size)
            break;
        CompleteLocked(op, ERROR_SUCCESS);
        completed = true;
    }
    if (completed && m_writes.empty() && (m_mask & EV_TXEMPTY)) {
        int queued = 0;
        if (Ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued == 0)
            FireEventsLocked(EV_TXEMPTY);
    }
}

// ---- events ----

void ComPort::FireEventsLocked(DWORD events) {
    m_history |= events & m_mask;
    ServeWaitsLocked();
}

void ComPort::ServeWaitsLocked() {
    if (m_waits.empty() || !(m_history & m_mask))
        return;
    OpPtr op = m_waits.front();
    op->bits = m_history & m_mask;
    m_history = 0;
    CompleteLocked(op, ERROR_SUCCESS);
}

void ComPort::ExpireLocked() {
    for (size_t i = 0; i < m_reads.size();) {
        OpPtr op = m_reads[i];
        if (op->total.Expired() || (op->done > 0 && op->gap.Expired()))
            CompleteLocked(op, ERROR_SUCCESS);
        else
            ++i;
    }
    for (size_t i = 0; i < m_writes.size();) {
        OpPtr op = m_writes[i];
        if (op->total.Expired())
            CompleteLocked(op, ERROR_SUCCESS); // a write time-out ends with the bytes so far
        else
            ++i;
    }
}

// ---- the worker ----

void ComPort::WorkerMain() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        pollfd fds[2] = {};
        fds[0].fd = m_wakeFd;
        fds[0].events = POLLIN;
        nfds_t count = 1;
        const bool busy = !m_reads.empty() || !m_writes.empty() || !m_waits.empty();
        if (busy && !m_hungUp) {
            short events = 0;
            const bool wantInput =
                !m_reads.empty() || (!m_waits.empty() && (m_mask & kInputEvents));
            if (wantInput && m_in.size() < m_inLimit)
                events |= POLLIN;
            if (!m_writes.empty())
                events |= POLLOUT;
            fds[1].fd = m_fd;
            fds[1].events = events; // hang-ups are reported even with no events asked for
            count = 2;
        }
        long long timeout = -1;
        auto consider = [&](const Deadline& d) {
            const long long ms = d.RemainingMs();
            if (ms >= 0 && (timeout < 0 || ms < timeout))
                timeout = ms;
        };
        for (const OpPtr& op : m_reads) {
            consider(op->total);
            if (op->done > 0)
                consider(op->gap);
        }
        for (const OpPtr& op : m_writes)
            consider(op->total);
        lock.unlock();
        const int rc = ::poll(fds, count, static_cast<int>(std::min<long long>(timeout, INT_MAX)));
        const int err = errno;
        lock.lock();
        if (m_stopping)
            break;
        if (rc < 0) {
            if (err == EINTR)
                continue;
            break; // cannot happen with valid descriptors; never spin on it
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t value;
            RetryOnEintr([&] { return ::read(m_wakeFd, &value, sizeof value); });
        }
        if (count == 2 && fds[1].revents) {
            const short re = fds[1].revents;
            if (re & (POLLIN | POLLHUP | POLLERR))
                PullLocked();
            if ((re & POLLOUT) && !m_hungUp)
                ServeWritesLocked();
            if (re & (POLLHUP | POLLERR | POLLNVAL))
                HangUpLocked();
        }
        ExpireLocked();
    }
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
    // record whose event is still set from the last leaves it alone.
    Event* const event = RecordEventLocked(ov);
    if (!data && size > 0)
        return FailUnsignalled(event, ERROR_INVALID_PARAMETER);
    if (m_overlapped && !ov)
        return FailUnsignalled(event, ERROR_INVALID_PARAMETER);
    if (m_hungUp)
        return FailUnsignalled(event, kHangUpError);
    const auto* bytes = static_cast<const unsigned char*>(data);
    DWORD done = 0;
    if (m_writes.empty() && size > 0) {
        ssize_t k = RetryOnEintr([&] { return ::write(m_fd, bytes, size); });
        if (k < 0) {
            const int err = errno;
            if (err != EAGAIN) {
                if (event)
                    event->Reset();
                return FailErrno(err);
            }
            k = 0;
        }
        done = static_cast<DWORD>(k);
        TraceWire(m_path.c_str(), WireDirection::Out, bytes, done);
    }
    if (done == size && m_writes.empty()) {
        if (written)
            *written = done;
        if (ov) {
            ov->Internal = ERROR_SUCCESS;
            ov->InternalHigh = done;
            if (event)
                event->Set();
        }
        if (m_mask & EV_TXEMPTY) {
            int queued = 0;
            if (Ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued == 0)
                FireEventsLocked(EV_TXEMPTY);
        }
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

BOOL ComPort::Setup(DWORD inQueue, DWORD /*outQueue*/) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!UsableLocked())
        return FALSE;
    m_inLimit = std::clamp<size_t>(inQueue, 16384, size_t{1} << 24);
    return TRUE;
}

BOOL ComPort::GetState(DCB* dcb) {
    return Report(dcb, Needs::Usable, [&] {
        termios t{};
        if (GetAttr(m_fd, &t) < 0)
            return FailErrno(errno);
        DCB out = m_dcb;
        out.DCBlength = sizeof(DCB);
        DWORD rate = TtyBitRate(m_fd);
        if (rate == 0)
            rate = RateFromCode(cfgetospeed(&t));
        out.BaudRate = rate;
        if (!m_lineForced) {
            switch (t.c_cflag & CSIZE) {
            case CS5:
                out.ByteSize = 5;
                break;
            case CS6:
                out.ByteSize = 6;
                break;
            case CS7:
                out.ByteSize = 7;
                break;
            default:
                out.ByteSize = 8;
                break;
            }
            if (!(t.c_cflag & PARENB))
                out.Parity = NOPARITY;
            else if (t.c_cflag & CMSPAR)
                out.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
            else
                out.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
        }
        out.StopBits =
            (t.c_cflag & CSTOPB) ? (out.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS) : ONESTOPBIT;
        out.fParity = (t.c_iflag & INPCK) ? 1 : 0;
        out.fOutxCtsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
        out.fOutX = (t.c_iflag & IXON) ? 1 : 0;
        out.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
        out.XonChar = static_cast<char>(t.c_cc[VSTART]);
        out.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
        *dcb = out;
        return TRUE;
    });
}

BOOL ComPort::SetState(const DCB* dcb) {
    if (!dcb)
        return Fail(ERROR_INVALID_PARAMETER);
    const DCB& d = *dcb;
    if (d.BaudRate == 0 || d.ByteSize < 5 || d.ByteSize > 8 || d.Parity > SPACEPARITY ||
        d.StopBits > TWOSTOPBITS || (d.StopBits == ONE5STOPBITS && d.ByteSize != 5) ||
        (d.StopBits == TWOSTOPBITS && d.ByteSize == 5) ||
        ((d.fOutX || d.fInX) && d.XonChar == d.XoffChar))
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!UsableLocked())
        return FALSE;
    termios t{};
    if (GetAttr(m_fd, &t) < 0)
        return FailErrno(errno);
    const termios old = t;
    const DWORD oldRate = TtyBitRate(m_fd);
    speed_t code = B9600;
    const bool custom = !StandardSpeed(d.BaudRate, &code);
    if (!custom) {
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
    }
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= kSizes[d.ByteSize - 5] | CREAD | CLOCAL;
    switch (d.Parity) {
    case ODDPARITY:
        t.c_cflag |= PARENB | PARODD;
        break;
    case EVENPARITY:
        t.c_cflag |= PARENB;
        break;
    case MARKPARITY:
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case SPACEPARITY:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (d.StopBits != ONESTOPBIT)
        t.c_cflag |= CSTOPB;
    if (d.fOutxCtsFlow || d.fRtsControl == RTS_CONTROL_HANDSHAKE)
        t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF | IXANY | IGNPAR);
    if (d.fParity)
        t.c_iflag |= INPCK;
    if (d.fOutX)
        t.c_iflag |= IXON;
    if (d.fInX)
        t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(d.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(d.XoffChar);

    auto restore = [&] {
        SetAttr(m_fd, &old);
        if (oldRate != 0)
            SetTtyBitRate(m_fd, oldRate);
    };
    bool forced = false;
    if (SetAttr(m_fd, &t) < 0) {
        const int err = errno;
        // The C library reports a device that replaced the data bits or the parity enable (a
        // pseudo-terminal always does) as EINVAL although everything else was applied.
        termios applied{};
        forced = err == EINVAL && GetAttr(m_fd, &applied) == 0 &&
                 (applied.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) ==
                     (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) &&
                 applied.c_iflag == t.c_iflag;
        if (!forced) {
            restore();
            return FailErrno(err);
        }
    }
    if (custom && !SetTtyBitRate(m_fd, d.BaudRate)) {
        restore();
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // A device that cannot run the rate (or rounds it far off) refuses it.
    const DWORD actual = TtyBitRate(m_fd);
    const DWORD diff = actual > d.BaudRate ? actual - d.BaudRate : d.BaudRate - actual;
    if (actual == 0 || diff > d.BaudRate / 20) {
        restore();
        return Fail(ERROR_INVALID_PARAMETER);
    }
    termios applied{};
    if (GetAttr(m_fd, &applied) == 0)
        forced = forced || (applied.c_cflag & (CSIZE | PARENB)) != (t.c_cflag & (CSIZE | PARENB));
    // The modem lines; a device without them (a pseudo-terminal) refuses, and the states are kept
    // with the handle all the same.
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    Ioctl(m_fd, d.fDtrControl == DTR_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &dtr);
    Ioctl(m_fd, d.fRtsControl == RTS_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &rts);
    m_dcb = d;
    m_dcb.DCBlength = sizeof(DCB);
    m_dcb.fBinary = 1;
    m_lineForced = forced;
    return TRUE;
}

BOOL ComPort::GetTimeouts(COMMTIMEOUTS* timeouts) {
    return Report(timeouts, Needs::Open, [&] {
        *timeouts = m_timeouts;
        return TRUE;
    });
}

BOOL ComPort::SetTimeouts(const COMMTIMEOUTS* timeouts) {
    if (!timeouts)
        return Fail(ERROR_INVALID_PARAMETER);
    const COMMTIMEOUTS& t = *timeouts;
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
        t.ReadTotalTimeoutConstant == MAXDWORD)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!UsableLocked())
        return FALSE;
    m_timeouts = t;
    return TRUE;
}

BOOL ComPort::SetMask(DWORD mask) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!UsableLocked())
        return FALSE;
    m_mask = mask;
    m_history = 0;
    // A new mask ends the pending wait with no events, as on the platform.
    while (!m_waits.empty()) {
        OpPtr op = m_waits.front();
        op->bits = 0;
        CompleteLocked(op, ERROR_SUCCESS);
    }
    if (!m_waits.empty() || !m_reads.empty())
        WakeWorker();
    return TRUE;
}

BOOL ComPort::GetMask(DWORD* mask) {
    return Report(mask, Needs::Open, [&] {
        *mask = m_mask;
        return TRUE;
    });
}

BOOL ComPort::ClearError(DWORD* errors, COMSTAT* status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return Fail(ERROR_INVALID_HANDLE);
    PullLocked();
    if (m_hungUp)
        return Fail(kHangUpError);
    if (errors)
        *errors = m_errors;
    m_errors = 0;
    if (status) {
        std::memset(status, 0, sizeof(COMSTAT));
        int raw = 0;
        if (Ioctl(m_fd, FIONREAD, &raw) < 0)
            return FailErrno(errno);
        status->cbInQue = static_cast<DWORD>(m_in.size() + static_cast<size_t>(std::max(raw, 0)));
        int out = 0;
        if (Ioctl(m_fd, TIOCOUTQ, &out) == 0)
            status->cbOutQue = static_cast<DWORD>(std::max(out, 0));
        for (const OpPtr& op : m_writes)
            status->cbOutQue += op->size - op->done;
    }
    return TRUE;
}

BOOL ComPort::Purge(DWORD flags) {
    if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!UsableLocked())
        return FALSE;
    CompleteAllLocked(ERROR_OPERATION_ABORTED, (flags & PURGE_RXABORT) != 0,
                      (flags & PURGE_TXABORT) != 0, false);
    if (flags & PURGE_TXCLEAR) {
        if (::tcflush(m_fd, TCOFLUSH) < 0)
            return FailErrno(errno);
    }
    if (flags & PURGE_RXCLEAR) {
        m_in.clear();
        m_decoder.state = 0;
        if (::tcflush(m_fd, TCIFLUSH) < 0)
            return FailErrno(errno);
    }
    return TRUE;
}

BOOL ComPort::Break(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!UsableLocked())
        return FALSE;
    if (Ioctl(m_fd, on ? TIOCSBRK : TIOCCBRK, nullptr) < 0)
        return FailErrno(errno);
    return TRUE;
}

BOOL ComPort::ModemStatus(DWORD* status) {
    return Report(status, Needs::Usable, [&] {
        int lines = 0;
        if (Ioctl(m_fd, TIOCMGET, &lines) < 0)
            return FailErrno(errno);
        *status = ((lines & TIOCM_CTS) ? MS_CTS_ON : 0) | ((lines & TIOCM_DSR) ? MS_DSR_ON : 0) |
                  ((lines & TIOCM_RNG) ? MS_RING_ON : 0) | ((lines & TIOCM_CAR) ? MS_RLSD_ON : 0);
        return TRUE;
    });
}

} // namespace lcwin
