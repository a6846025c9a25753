#include "drivers/engines/internal/CSp200PortMonitor.h"

#include "drivers/common/internal/SerialDriverPort.h"
#include "lightcontrol/internal/PortName.h"
#include "platform/CString.h"
#include "platform/MessageBox.h"
#include "platform/internal/Clock.h"
#include "platform/internal/Comm.h"
#include "platform/internal/ErrorText.h"
#include "platform/internal/Kernel.h"
#include "platform/internal/Sync.h"
#include "platform/internal/Thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr lcwin::DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr lcwin::DWORD kPurgeInput = PURGE_RXABORT | PURGE_RXCLEAR;
constexpr lcwin::DWORD kReadTimeoutMs = 1000;
constexpr unsigned int kClearedSendBytes = 8;
constexpr lcwin::UINT kStoppedExitCode = 100;
constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned int kBitsPerByte = 10; // start, 8 data, stop
// A bit rate of 0 (nothing the line can run at) is timed as the slowest standard rate.
constexpr unsigned int kSlowestBaud = 110;

unsigned int UsableBaud(unsigned int baud) {
    return baud ? baud : kSlowestBaud;
}

// Holds the port lock for one scope.
class PortLock {
public:
    explicit PortLock(lcwin::CRITICAL_SECTION& cs) : m_cs(cs) {
        lcwin::EnterCriticalSection(&m_cs);
    }
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;
    ~PortLock() { lcwin::LeaveCriticalSection(&m_cs); }

private:
    lcwin::CRITICAL_SECTION& m_cs;
};

// Resets an existing event, closes it and makes a new manual-reset one in its place.
void ReplaceEvent(lcwin::HANDLE& event) {
    if (event) {
        lcwin::ResetEvent(event);
        lcwin::CloseHandle(event);
    }
    event = lcwin::CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

// Waits for the operation pending on the record at most boundMs; when it has not ended by then,
// cancels it and gives the cancel the write slack more. True with the count when it ended well;
// false with the last error: the operation's own code, or 1167 (a line gone) when it did not end
// in time, for a driver that no longer answers is taken for a device gone.
bool AwaitBounded(lcwin::HANDLE port, lcwin::OVERLAPPED* record, lcwin::DWORD boundMs,
                  lcwin::DWORD& count) {
    if (lcwin::WaitForSingleObject(record->hEvent, boundMs) == WAIT_OBJECT_0)
        return lcwin::GetOverlappedResult(port, record, &count, FALSE);
    lcwin::CancelIoEx(port, record);
    if (lcwin::WaitForSingleObject(record->hEvent, CSp200PortMonitor::kWriteSlackMs) ==
        WAIT_OBJECT_0) {
        lcwin::DWORD ignored = 0;
        lcwin::GetOverlappedResult(port, record, &ignored, FALSE);
    }
    lcwin::SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return false;
}

} // namespace

CSp200PortMonitor::CSp200PortMonitor()
    : m_nReplyComplete(0), m_szReplyBuffer(), m_nReplyLength(0), m_pSendBuffer(),
      m_nSendBufferSize(0), m_nSendLength(0), m_bSendPending(false), m_bSendWhole(false),
      m_nWriteBytes(0), m_nSendWaiters(0), m_bLineLost(false), m_bLineStalled(false),
      m_bKeepMonitoring(0), m_pMonitorThread(nullptr), m_hMonitorThread(nullptr),
      m_bMonitorAlive(0), m_csPort(), m_bPortLockReady(false), m_hStopEvent(nullptr),
      m_hComm(nullptr), m_hSendEvent(nullptr), m_hWaitEvents(), m_ovPort(), m_ovIo(),
      m_hIoEvent(nullptr), m_dwCommEvents(0), m_PortTimeouts(), m_PortDcb(), m_nPortNumber(0),
      m_nBaud(0), m_dwEventMask(0), m_pWriteBuffer(), m_flagLock(), m_flags() {}

CSp200PortMonitor::~CSp200PortMonitor() {
    StopThread(true, false);
    ClosePort();
    for (lcwin::HANDLE* event : {&m_hStopEvent, &m_hSendEvent, &m_ovPort.hEvent, &m_hIoEvent}) {
        if (*event)
            lcwin::CloseHandle(*event);
        *event = nullptr;
    }
    if (m_bPortLockReady)
        lcwin::DeleteCriticalSection(&m_csPort);
}

lcwin::DWORD CSp200PortMonitor::LineTimeMs(std::size_t bytes) const {
    const unsigned long long bits = static_cast<unsigned long long>(bytes) * kBitsPerByte * 1000;
    const unsigned int baud = UsableBaud(m_nBaud);
    return static_cast<lcwin::DWORD>((bits + baud - 1) / baud);
}

lcwin::DWORD CSp200PortMonitor::WriteBoundMs(std::size_t bytes) const {
    // The port's write time-outs end a write on a stalled line (and may end a kept rest of an
    // earlier frame ahead of it): twice that, and the slack. A write still pending then is one
    // the driver does not end.
    const lcwin::DWORD portBound =
        m_PortTimeouts.WriteTotalTimeoutMultiplier * static_cast<lcwin::DWORD>(bytes) +
        m_PortTimeouts.WriteTotalTimeoutConstant;
    return 2 * portBound + kWriteSlackMs;
}

lcwin::DWORD CSp200PortMonitor::StopBoundMs() const {
    // A whole send buffer's write and its cancel's slack, and a second for the thread to be
    // scheduled on a loaded machine.
    return WriteBoundMs(m_nSendBufferSize) + kWriteSlackMs + 1000;
}

// ---- the caller's side ----

int CSp200PortMonitor::InitPort(lcwin::HWND, unsigned int portNumber, unsigned int baud,
                                char parity, unsigned int dataBits, unsigned int stopBits,
                                lcwin::DWORD eventMask, unsigned int sendBufferSize) {
    // A running thread is stopped first (its pending frame still goes out); the run flag is left
    // as it is.
    StopThread(false, false);
    // The old port goes before its events are replaced, so that no operation still pending on it
    // can signal an event while it is being replaced.
    ClosePort();

    ReplaceEvent(m_ovPort.hEvent);
    ReplaceEvent(m_hSendEvent);
    ReplaceEvent(m_hStopEvent);
    ReplaceEvent(m_hIoEvent);
    m_ovIo.hEvent = m_hIoEvent;
    m_hWaitEvents[0] = m_hStopEvent;
    m_hWaitEvents[1] = m_ovPort.hEvent;
    m_hWaitEvents[2] = m_hSendEvent;

    // A second start replaces the lock (no thread holds it now) instead of initialising it twice.
    if (m_bPortLockReady)
        lcwin::DeleteCriticalSection(&m_csPort);
    lcwin::InitializeCriticalSection(&m_csPort);
    m_bPortLockReady = true;

    {
        std::lock_guard<std::mutex> lock(m_sendLock);
        m_pSendBuffer.reset(new unsigned char[sendBufferSize]);
        m_nSendBufferSize = sendBufferSize;
        m_nSendLength = 0;
        m_bSendPending = false;
        m_bSendWhole = false;
        m_nWriteBytes = 0;
        m_bLineLost = false;
        m_bLineStalled = false;
    }
    m_sendTaken.notify_all();
    m_pWriteBuffer.reset(new unsigned char[sendBufferSize]);
    m_nPortNumber = portNumber;
    m_nBaud = baud;
    m_dwEventMask = eventMask;

    PortLock lock(m_csPort);

    const lcwin::CString name = lightcontrol::ComPortName(static_cast<int>(portNumber),
                                                          lightcontrol::PortNameForm::ComAlways);
    lcwin::CString mode;
    mode.Format("baud=%d parity=%c data=%d stop=%d", static_cast<int>(baud), parity,
                static_cast<int>(dataBits), static_cast<int>(stopBits));

    m_hComm = lcwin::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
    if (m_hComm == LCW_INVALID_HANDLE_VALUE) {
        m_hComm = nullptr;
        return 0;
    }

    // Reads wait at most a second per byte; every write ends within its bound: 500 ms plus
    // twice the frame's line time (whole milliseconds per byte, rounded down so that the bound
    // holds at every bit rate).
    m_PortTimeouts.ReadIntervalTimeout = kReadTimeoutMs;
    m_PortTimeouts.ReadTotalTimeoutMultiplier = kReadTimeoutMs;
    m_PortTimeouts.ReadTotalTimeoutConstant = kReadTimeoutMs;
    m_PortTimeouts.WriteTotalTimeoutMultiplier = 2 * kBitsPerByte * 1000 / UsableBaud(baud);
    m_PortTimeouts.WriteTotalTimeoutConstant = kWriteSlackMs;

    if (!lcwin::SetCommTimeouts(m_hComm, &m_PortTimeouts)) {
        ProcessErrorMessage("SetCommTimeouts()");
    } else if (!lcwin::SetCommMask(m_hComm, eventMask)) {
        ProcessErrorMessage("SetCommMask()");
    } else if (!lcwin::GetCommState(m_hComm, &m_PortDcb)) {
        ProcessErrorMessage("GetCommState()");
    } else {
        m_PortDcb.fRtsControl = RTS_CONTROL_ENABLE;
        if (!lcwin::BuildCommDCBA(mode, &m_PortDcb))
            ProcessErrorMessage("BuildCommDCB()");
        else if (!lcwin::SetCommState(m_hComm, &m_PortDcb))
            ProcessErrorMessage("SetCommState()");
    }

    lcwin::PurgeComm(m_hComm, kPurgeAll);
    return 1;
}

int CSp200PortMonitor::StartMonitoring() {
    m_bKeepMonitoring = 1;
    m_pMonitorThread = lcwin::AfxBeginThread(&CSp200PortMonitor::CommThread, this,
                                             THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
    // The thread cannot end before the caller stops it, so its handle is still valid here. The
    // monitor keeps a handle of its own (closed once the thread has been stopped), because the
    // thread object deletes itself, and closes its handle, when the thread ends.
    m_hMonitorThread = m_pMonitorThread ? lcwin::ShareHandle(m_pMonitorThread->m_hThread) : nullptr;
    return m_pMonitorThread ? 1 : 0;
}

int CSp200PortMonitor::RestartMonitoring() {
    // A thread that has ended leaves a stale handle, which the platform refuses.
    lcwin::ResumeThread(m_hMonitorThread);
    return 1;
}

int CSp200PortMonitor::StopMonitoring() {
    StopThread(true, true);
    ClosePort();
    return 1;
}

void CSp200PortMonitor::Close() {
    StopMonitoring();
    {
        std::lock_guard<std::mutex> lock(m_sendLock);
        m_pSendBuffer.reset();
        m_bSendPending = false;
    }
    m_sendTaken.notify_all();
    // The one port is closed for every driver that shares it.
    ClearConnected();
}

int CSp200PortMonitor::WriteToPort(const unsigned char* data, unsigned int length,
                                   SendOrder order) {
    {
        std::unique_lock<std::mutex> lock(m_sendLock);
        if (m_bSendPending && m_bSendWhole) {
            // The waiting frame must reach the line first: wait for the thread to take it, as
            // long as the line needs for it and 500 ms more.
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(kWriteSlackMs + LineTimeMs(m_nSendLength));
            ++m_nSendWaiters;
            m_sendTaken.wait_until(lock, until, [&] { return !(m_bSendPending && m_bSendWhole); });
            --m_nSendWaiters;
        }
        if (!m_pSendBuffer || length > m_nSendBufferSize || m_bLineLost)
            return 0;
        // A stalled line takes no new frame: the one it owes goes first.
        if (m_bLineStalled && order == SendOrder::Latest)
            return 0;
        m_nReplyComplete = 0;
        m_nReplyLength = 0;
        std::memset(m_pSendBuffer.get(), 0,
                    m_nSendBufferSize < kClearedSendBytes ? m_nSendBufferSize : kClearedSendBytes);
        if (length > 0)
            std::memcpy(m_pSendBuffer.get(), data, length);
        m_nSendLength = static_cast<int>(length);
        m_bSendPending = true;
        m_bSendWhole = order == SendOrder::Whole;
    }
    // Signalled after the lock is released, so the woken thread does not block on it at once.
    lcwin::SetEvent(m_hSendEvent);
    return 1;
}

void CSp200PortMonitor::ClearReadBuff() {
    std::lock_guard<std::mutex> lock(m_sendLock);
    m_nReplyComplete = 0;
    m_nReplyLength = 0;
}

lcwin::DCB CSp200PortMonitor::GetDCB() {
    return m_PortDcb;
}

lcwin::DWORD CSp200PortMonitor::GetCommEvents() {
    return m_dwEventMask;
}

lcwin::DWORD CSp200PortMonitor::GetWriteBufferSize() {
    std::lock_guard<std::mutex> lock(m_sendLock);
    return m_nSendBufferSize;
}

void CSp200PortMonitor::ProcessErrorMessage(const char* text) {
    const lcwin::DWORD code = lcwin::GetLastError();
    char* systemText = nullptr;
    lcwin::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                          code, lcwin::MakeLangId(LANG_NEUTRAL, SUBLANG_DEFAULT),
                          reinterpret_cast<char*>(&systemText), 0, nullptr);
    lcwin::CString message("WARNING:");
    message += text;
    message.AppendFormat(" Failed with the following error: \n%s\nPort: %d\n",
                         systemText ? systemText : "", static_cast<int>(m_nPortNumber));
    lcwin::ShowMessageBox(nullptr, message, "Application Error", MB_ICONSTOP);
    lcwin::LocalFree(systemText);
}

// ---- the drivers' connected flags ----

int CSp200PortMonitor::ReadFlag(const int& flag) {
    return __atomic_load_n(&flag, __ATOMIC_ACQUIRE);
}

void CSp200PortMonitor::SetConnected(int& flag, int connected) {
    std::lock_guard<std::mutex> lock(m_flagLock);
    __atomic_store_n(&flag, connected, __ATOMIC_RELEASE);
    const auto at = std::find(m_flags.begin(), m_flags.end(), &flag);
    if (connected && at == m_flags.end())
        m_flags.push_back(&flag);
    else if (!connected && at != m_flags.end())
        m_flags.erase(at);
}

void CSp200PortMonitor::ClearConnected() {
    std::lock_guard<std::mutex> lock(m_flagLock);
    for (int* flag : m_flags)
        __atomic_store_n(flag, 0, __ATOMIC_RELEASE);
    m_flags.clear();
}

void CSp200PortMonitor::DropFlag(int& flag) {
    std::lock_guard<std::mutex> lock(m_flagLock);
    m_flags.erase(std::remove(m_flags.begin(), m_flags.end(), &flag), m_flags.end());
}

std::unique_lock<std::mutex> CSp200PortMonitor::HoldFlags() {
    return std::unique_lock<std::mutex>(m_flagLock);
}

void CSp200PortMonitor::AttachHeld(int& flag, const std::unique_lock<std::mutex>&) {
    if (__atomic_load_n(&flag, __ATOMIC_ACQUIRE) &&
        std::find(m_flags.begin(), m_flags.end(), &flag) == m_flags.end())
        m_flags.push_back(&flag);
}

// ---- the stop sequence ----

bool CSp200PortMonitor::ThreadRunning() const {
    // The handle is signalled once the thread has ended; a stale one (where the monitor's handle
    // is the self-deleting thread object's own) fails the wait, which means the same.
    return m_hMonitorThread && lcwin::WaitForSingleObject(m_hMonitorThread, 0) == WAIT_TIMEOUT;
}

void CSp200PortMonitor::LetPendingFrameOut() {
    if (!ThreadRunning() || m_bKeepMonitoring.load() != 1)
        return; // nobody would write it
    std::unique_lock<std::mutex> lock(m_sendLock);
    // A stalled line takes nothing more however long the wait: the stop goes on once the stall
    // is seen.
    auto idle = [&] { return (!m_bSendPending && m_nWriteBytes == 0) || m_bLineStalled; };
    if (idle())
        return;
    const std::size_t bytes =
        (m_bSendPending ? static_cast<std::size_t>(m_nSendLength) : 0) + m_nWriteBytes;
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(kWriteSlackMs + LineTimeMs(bytes));
    ++m_nSendWaiters;
    m_sendTaken.wait_until(lock, until, idle);
    --m_nSendWaiters;
}

void CSp200PortMonitor::StopThread(bool clearKeepMonitoring, bool setStopEventOnce) {
    LetPendingFrameOut();
    if (clearKeepMonitoring)
        m_bKeepMonitoring = 0;
    if (setStopEventOnce && m_hStopEvent)
        lcwin::SetEvent(m_hStopEvent);
    // m_bMonitorAlive is 0 until the new thread has begun, so a thread that has been started but
    // has not yet run is waited for through its handle; the monitor is not touched by it after
    // that.
    // The stop event is manual-reset: set once, it stays set until the thread has seen it. Every
    // wait of the thread is bounded (its writes by their line time and the slack), so the
    // thread ends within the bound below unless something outside the layer holds it (a message
    // box the application shows from it); it is then left to end by itself.
    if (m_hStopEvent)
        lcwin::SetEvent(m_hStopEvent);
    if (m_hMonitorThread)
        lcwin::WaitForSingleObject(m_hMonitorThread, StopBoundMs());
    if (m_hMonitorThread) {
        // Where the monitor's handle is the thread object's own, that object has closed it already
        // and this close fails; the caller's last error stays as it was.
        const lcwin::DWORD error = lcwin::GetLastError();
        lcwin::CloseHandle(m_hMonitorThread);
        lcwin::SetLastError(error);
    }
    m_pMonitorThread = nullptr;
    m_hMonitorThread = nullptr;
}

void CSp200PortMonitor::ClosePort() {
    if (m_hComm)
        lcwin::CloseHandle(m_hComm);
    m_hComm = nullptr;
}

void CSp200PortMonitor::LoseLine() {
    {
        // The caller's side touches the port only after the thread has ended, so it finds it
        // closed and closes nothing twice.
        PortLock lock(m_csPort);
        ClosePort();
    }
    {
        std::lock_guard<std::mutex> lock(m_sendLock);
        m_bLineLost = true;
        m_bSendPending = false;
        m_nWriteBytes = 0;
    }
    m_sendTaken.notify_all(); // a request waiting for the start frame is refused now
    ClearConnected();
}

void CSp200PortMonitor::LoseLine(const char* failedCall, lcwin::DWORD code) {
    // The drivers see the loss before the box, which holds this thread until it is closed.
    LoseLine();
    lcwin::SetLastError(code);
    ProcessErrorMessage(failedCall);
}

// ---- the monitoring thread ----

unsigned int CSp200PortMonitor::CommThread(void* monitor) {
    CSp200PortMonitor* port = static_cast<CSp200PortMonitor*>(monitor);
    port->m_bMonitorAlive = 1;
    if (port->m_hComm)
        lcwin::PurgeComm(port->m_hComm, kPurgeInput);

    lcwin::COMSTAT status{};
    bool lineThere = true;
    // One event wait at a time: a wait that is still pending when the thread wakes for a frame
    // stays in place (a second WaitCommEvent on the port would fail, and some systems then
    // signal its record's event at once, which would keep the thread from its frames).
    bool waitPending = false;
    while (lineThere && port->m_bKeepMonitoring.load() == 1) {
        if (!waitPending) {
            if (lcwin::WaitCommEvent(port->m_hComm, &port->m_dwCommEvents, &port->m_ovPort)) {
                lcwin::DWORD errors = 0;
                if (!lcwin::ClearCommError(port->m_hComm, &errors, &status))
                    status.cbInQue = 0;
                if (status.cbInQue == 0)
                    continue;
            } else {
                // Pending, or failed: either way the thread waits on its events; failures of
                // the event wait are not reported, but a port that is gone ends the thread.
                // Bytes that arrived while the thread was busy writing ended the previous wait
                // already and raise no new event, so they wake the thread here instead of
                // waiting for the next byte.
                const lcwin::DWORD code = lcwin::GetLastError();
                if (lightcontrol::PortGone(static_cast<long>(code))) {
                    port->LoseLine();
                    break;
                }
                waitPending = code == ERROR_IO_PENDING;
                lcwin::DWORD errors = 0;
                if (lcwin::ClearCommError(port->m_hComm, &errors, &status) && status.cbInQue > 0)
                    lcwin::SetEvent(port->m_ovPort.hEvent);
            }
        }

        const lcwin::DWORD woken =
            lcwin::WaitForMultipleObjects(3, port->m_hWaitEvents, FALSE, INFINITE);
        switch (woken) {
        case WAIT_OBJECT_0:
            port->m_bMonitorAlive = 0;
            lcwin::AfxEndThread(kStoppedExitCode, TRUE);
        case WAIT_OBJECT_0 + 1: {
            lcwin::DWORD ignored = 0;
            if (lcwin::GetOverlappedResult(port->m_hComm, &port->m_ovPort, &ignored, FALSE)) {
                waitPending = false;
            } else {
                const lcwin::DWORD code = lcwin::GetLastError();
                if (lightcontrol::PortGone(static_cast<long>(code))) {
                    // A pending event wait that ended because the line went away.
                    port->LoseLine();
                    lineThere = false;
                    break;
                }
                if (code == ERROR_IO_INCOMPLETE) {
                    // Woken for input that came while the thread wrote, with the wait still
                    // pending: the event is cleared for the wait's own completion, and set
                    // again should that have come meanwhile.
                    lcwin::ResetEvent(port->m_ovPort.hEvent);
                    if (lcwin::GetOverlappedResult(port->m_hComm, &port->m_ovPort, &ignored,
                                                   FALSE) ||
                        lcwin::GetLastError() != ERROR_IO_INCOMPLETE)
                        lcwin::SetEvent(port->m_ovPort.hEvent);
                } else {
                    waitPending = false; // the wait ended with an error: a new one is made
                }
            }
            lcwin::DWORD mask = 0;
            lcwin::GetCommMask(port->m_hComm, &mask);
            if (mask & EV_RXCHAR)
                lineThere = ReceiveChar(port, status);
            break;
        }
        case WAIT_OBJECT_0 + 2:
            lineThere = WriteChar(port);
            break;
        default:
            break;
        }
    }
    port->m_bMonitorAlive = 0;
    return 0;
}

bool CSp200PortMonitor::WriteChar(CSp200PortMonitor* port) {
    lcwin::DWORD length = 0;
    {
        // Only the copy is made under the lock: a request may fill the buffer again while this
        // frame is purged and written.
        std::unique_lock<std::mutex> lock(port->m_sendLock);
        if (!port->m_bSendPending) {
            lock.unlock();
            port->ResetSendEvent(); // taken already, on the wake-up before this one
            return true;
        }
        length = static_cast<lcwin::DWORD>(port->m_nSendLength);
        std::memcpy(port->m_pWriteBuffer.get(), port->m_pSendBuffer.get(), length);
        port->m_bSendPending = false;
        port->m_nWriteBytes = length;
        if (port->m_nSendWaiters > 0)
            port->m_sendTaken.notify_all();
    }

    // Stale replies go; the output of an earlier frame stays, so it still reaches the line.
    port->m_ovIo.Offset = 0;
    port->m_ovIo.OffsetHigh = 0;
    lcwin::PurgeComm(port->m_hComm, kPurgeInput);
    lcwin::DWORD written = 0;
    const char* failedCall = nullptr;
    if (!lcwin::WriteFile(port->m_hComm, port->m_pWriteBuffer.get(), length, &written,
                          &port->m_ovIo)) {
        if (lcwin::GetLastError() != ERROR_IO_PENDING)
            failedCall = "WriteFile()";
        else if (!AwaitBounded(port->m_hComm, &port->m_ovIo, port->WriteBoundMs(length), written))
            failedCall = "GetOverlappedResults() in WriteFile()";
    }
    if (failedCall) {
        const lcwin::DWORD code = lcwin::GetLastError();
        if (lightcontrol::PortGone(static_cast<long>(code))) {
            port->LoseLine(failedCall, code);
            return false;
        }
        port->ProcessErrorMessage(failedCall);
    } else if (written == 0 && length > 0) {
        // The write time-out ended it before the line took any of it (the layer's writes are
        // whole or nothing): the line is stalled. The frame stays owed; nothing is purged.
        port->KeepStalledFrame(length);
    } else if (written < length) {
        // Only a block larger than the layer keeps a rest of ends part-way; it is shown as a
        // failed write and not sent again.
        lcwin::SetLastError(ERROR_TIMEOUT);
        port->ProcessErrorMessage("WriteFile()");
    } else {
        port->EndStall();
    }

    {
        std::lock_guard<std::mutex> lock(port->m_sendLock);
        port->m_nWriteBytes = 0;
        if (port->m_nSendWaiters > 0)
            port->m_sendTaken.notify_all();
    }
    // After the write, not before it: the reset is off the path from the request to the line.
    port->ResetSendEvent();
    return true;
}

void CSp200PortMonitor::ResetSendEvent() {
    lcwin::ResetEvent(m_hSendEvent);
    bool pending = false;
    {
        std::lock_guard<std::mutex> lock(m_sendLock);
        pending = m_bSendPending;
    }
    // A request made since the frame was taken has set the event already, perhaps before the
    // reset: set it again so that its frame is not left waiting.
    if (pending)
        lcwin::SetEvent(m_hSendEvent);
}

void CSp200PortMonitor::KeepStalledFrame(lcwin::DWORD length) {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_sendLock);
        first = !m_bLineStalled;
        m_bLineStalled = true;
        // Requests are refused while the line is stalled, so only one made before the stall was
        // seen can have replaced the frame meanwhile; the latest wins as always.
        if (!m_bSendPending && m_pSendBuffer) {
            std::memcpy(m_pSendBuffer.get(), m_pWriteBuffer.get(), length);
            m_nSendLength = static_cast<int>(length);
            m_bSendPending = true;
        }
    }
    if (first) {
        // One box for the stall, not one per try.
        lcwin::SetLastError(ERROR_TIMEOUT);
        ProcessErrorMessage("WriteFile()");
    }
    // Tried again at once: each try waits for the line within its write time-out.
    lcwin::SetEvent(m_hSendEvent);
}

void CSp200PortMonitor::EndStall() {
    std::lock_guard<std::mutex> lock(m_sendLock);
    m_bLineStalled = false;
}

void CSp200PortMonitor::StoreReplyByte(unsigned char byte) {
    // Under the send lock, so a request never clears the reply state half-way.
    std::lock_guard<std::mutex> lock(m_sendLock);
    if (m_nReplyLength < static_cast<int>(kReplyBufferSize))
        m_szReplyBuffer[m_nReplyLength++] = byte;
    if (byte == kCarriageReturn)
        m_nReplyComplete = 1;
}

namespace {
// The input-queue count, read under the port lock; a failed query counts as an empty queue so
// that a port gone bad cannot keep the reader looping.
lcwin::DWORD InputQueued(lcwin::CRITICAL_SECTION& cs, lcwin::HANDLE port, lcwin::COMSTAT& status) {
    PortLock lock(cs);
    lcwin::DWORD errors = 0;
    if (!lcwin::ClearCommError(port, &errors, &status))
        status.cbInQue = 0;
    return status.cbInQue;
}
} // namespace

bool CSp200PortMonitor::ReceiveChar(CSp200PortMonitor* port, lcwin::COMSTAT status) {
    if (InputQueued(port->m_csPort, port->m_hComm, status) == 0)
        return true;
    do {
        unsigned char byte = 0;
        lcwin::DWORD read = 0;
        const char* failedCall = nullptr;
        lcwin::DWORD code = 0;
        {
            PortLock lock(port->m_csPort);
            port->m_ovIo.Offset = 0;
            port->m_ovIo.OffsetHigh = 0;
            if (!lcwin::ReadFile(port->m_hComm, &byte, 1, &read, &port->m_ovIo)) {
                if (lcwin::GetLastError() == ERROR_IO_PENDING) {
                    if (!AwaitBounded(port->m_hComm, &port->m_ovIo,
                                      port->LineTimeMs(1) + kWriteSlackMs, read))
                        failedCall = "GetOverlappedResults() in ReadFile()";
                } else {
                    failedCall = "ReadFile()";
                }
            }
            if (failedCall) {
                code = lcwin::GetLastError();
                // A box for a port that is still there is shown under the lock; a lost line
                // is handled after it, since losing the line takes the lock itself.
                if (!lightcontrol::PortGone(static_cast<long>(code)))
                    port->ProcessErrorMessage(failedCall);
            }
        }
        if (failedCall && lightcontrol::PortGone(static_cast<long>(code))) {
            port->LoseLine(failedCall, code);
            return false;
        }
        if (read == 1)
            port->StoreReplyByte(byte);
    } while (InputQueued(port->m_csPort, port->m_hComm, status) > 0);
    return true;
}
