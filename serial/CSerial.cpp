#include "serial/CSerial.h"

#include "platform/internal/Comm.h"
#include "platform/internal/Kernel.h"
#include "platform/internal/Sync.h"

#include <cstddef>
#include <cstring>

using namespace lcwin;

namespace {
// What a cancel may take beyond the line time of what it moves before the port is given up.
constexpr DWORD kSettleSlackMs = 500;
// How long a cancelled event wait is given to end before the event mask is set again.
constexpr DWORD kEventWaitCancelMs = 50;
// The record size that the configuration calls are given.
constexpr DWORD kCommConfigSize = 52;
static_assert(sizeof(COMMCONFIG) == kCommConfigSize, "the callers pass a 52-byte record");

long Code(DWORD code) {
    return static_cast<long>(code);
}
} // namespace

CSerial::CSerial()
    : m_lError(0), m_hPort(nullptr), m_dwEvents(0), m_dwMask(0), m_hIoEvent(nullptr) {}

CSerial::CSerial(const CSerial& other)
    : m_lError(0), m_hPort(nullptr), m_dwEvents(0), m_dwMask(0), m_hIoEvent(nullptr) {
    CopyFrom(other);
}

CSerial& CSerial::operator=(const CSerial& other) {
    if (this == &other)
        return *this;
    // What this object held is released first, unless it is the very handle the source holds
    // (Linux copies share one), whose close would end the source's port too.
    if (m_hPort && m_hPort != other.m_hPort) {
        Close();
    } else if (m_hIoEvent && m_hIoEvent == other.m_hIoEvent) {
        m_hIoEvent = nullptr; // the event is the source's too (Linux): it stays
    } else {
        ReleaseIoEvent();
    }
    CopyFrom(other);
    return *this;
}

// A copy holds the source's port under a handle it may close itself (ShareHandle: a duplicate on
// Windows, the same entry of the handle table on Linux), so that neither object's close can ever
// reach a handle value the system has since given to something else; its I/O event and record
// are its own, so that I/O on two copies at once never wakes the other.
void CSerial::CopyFrom(const CSerial& other) {
    m_lError = other.m_lError;
    m_dwEvents = other.m_dwEvents;
    m_dwMask = other.m_dwMask;
    m_hPort = other.m_hPort == m_hPort ? m_hPort : ShareHandle(other.m_hPort);
    if (m_hPort && other.m_hIoEvent && m_hPort == other.m_hPort) {
        // Linux: the copy holds the same entry of the handle table, whose first close ends the
        // port for every copy; the event goes with it, so it is shared the same way.
        m_hIoEvent = ShareHandle(other.m_hIoEvent);
    } else if (m_hPort && other.m_hIoEvent && !CreateIoEvent()) {
        m_lError = Code(lcwin::GetLastError());
        // A copy without its event could not wait on its overlapped I/O: it holds nothing.
        if (m_hPort != other.m_hPort)
            CloseHandle(m_hPort);
        m_hPort = nullptr;
    }
}

bool CSerial::CreateIoEvent() {
    m_hIoEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!m_hIoEvent)
        return false;
    return true;
}

void CSerial::ReleaseIoEvent() {
    if (m_hIoEvent)
        CloseHandle(m_hIoEvent);
    m_hIoEvent = nullptr;
}

CSerial::~CSerial() {
    if (m_hPort) {
        m_lError = 0;
        CloseHandle(m_hPort);
        m_hPort = nullptr;
    }
    ReleaseIoEvent();
    delete m_spareRecord.exchange(nullptr);
}

CSerial::EPort CSerial::CheckPort(const char* device) {
    HANDLE port = lcwin::CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    if (port == LCW_INVALID_HANDLE_VALUE) {
        switch (lcwin::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
            return EPortMissing;
        case ERROR_ACCESS_DENIED:
            return EPortBusy;
        default:
            return EPortFailure;
        }
    }
    CloseHandle(port);
    return EPortFree;
}

long CSerial::Open(const char* device, unsigned long inQueue, unsigned long outQueue,
                   bool overlapped) {
    m_lError = 0;
    if (m_hPort) {
        m_lError = Code(ERROR_ALREADY_INITIALIZED);
        return m_lError;
    }
    HANDLE port = lcwin::CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (port == LCW_INVALID_HANDLE_VALUE) {
        m_lError = Code(lcwin::GetLastError());
        return m_lError;
    }
    m_hPort = port;
    if (overlapped) {
        if (!CreateIoEvent()) {
            m_lError = Code(lcwin::GetLastError());
            CloseHandle(m_hPort);
            m_hPort = nullptr;
            return m_lError;
        }
    }
    if (inQueue || outQueue) {
        if (!SetupComm(m_hPort, static_cast<DWORD>(inQueue), static_cast<DWORD>(outQueue))) {
            const long code = Code(lcwin::GetLastError());
            Close();
            m_lError = code;
            return m_lError;
        }
    }
    SetMask(EV_BREAK | EV_ERR | EV_RXCHAR);
    SetupReadTimeouts(EReadTimeoutImmediate);

    COMMCONFIG config;
    std::memset(&config, 0, sizeof config);
    config.dwSize = kCommConfigSize;
    DWORD size = kCommConfigSize;
    if (GetDefaultCommConfigA(device, &config, &size))
        SetCommConfig(m_hPort, &config, size);
    return m_lError;
}

long CSerial::Close() {
    m_lError = 0;
    if (!m_hPort)
        return 0;
    ReleaseIoEvent();
    CloseHandle(m_hPort);
    m_hPort = nullptr;
    return 0;
}

namespace {
// Reads the port's control block, for a setting or a query; false with the code in error.
bool QueryState(HANDLE port, DCB& dcb, long& error) {
    error = 0;
    if (!port) {
        error = Code(ERROR_INVALID_HANDLE);
        return false;
    }
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(port, &dcb)) {
        error = Code(lcwin::GetLastError());
        return false;
    }
    return true;
}

// Writes a changed control block back; the result is the error code, also left in error.
long ApplyState(HANDLE port, DCB& dcb, long& error) {
    if (!SetCommState(port, &dcb))
        error = Code(lcwin::GetLastError());
    return error;
}

// The flow-control fields of each handshake mode, indexed by the mode.
struct FlowControl {
    DWORD outxCtsFlow;
    DWORD outxDsrFlow;
    DWORD dtrControl;
    DWORD rtsControl;
    DWORD outX;
    DWORD inX;
};
constexpr FlowControl kFlowControl[] = {
    /* EHandshakeNone */ {0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0},
    /* EHandshakeModemLines */ {1, 1, DTR_CONTROL_HANDSHAKE, RTS_CONTROL_HANDSHAKE, 0, 0},
    /* EHandshakeXonXoff */ {0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 1, 1},
};

// The read time-outs of each read mode, indexed by the mode: an immediate read returns what has
// arrived, a waiting read blocks until the whole block has arrived.
struct ReadTimeouts {
    DWORD interval;
    DWORD totalMultiplier;
    DWORD totalConstant;
};
constexpr ReadTimeouts kReadTimeouts[] = {
    /* EReadTimeoutImmediate */ {MAXDWORD, 0, 0},
    /* EReadTimeoutWait */ {0, 0, 0},
};

static_assert(CSerial::EHandshakeNone == 0 && CSerial::EHandshakeModemLines == 1 &&
                  CSerial::EHandshakeXonXoff == 2,
              "the flow-control table is indexed by the mode");
static_assert(CSerial::EReadTimeoutImmediate == 0 && CSerial::EReadTimeoutWait == 1,
              "the read time-out table is indexed by the mode");

template <typename Table, std::size_t N> bool InTable(const Table (&)[N], int index) {
    return index >= 0 && static_cast<std::size_t>(index) < N;
}
} // namespace

long CSerial::Setup(EBaudrate baud, EDataBits dataBits, EParity parity, EStopBits stopBits) {
    DCB dcb;
    if (!QueryState(m_hPort, dcb, m_lError))
        return m_lError;
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = static_cast<BYTE>(dataBits);
    dcb.Parity = static_cast<BYTE>(parity);
    dcb.StopBits = static_cast<BYTE>(stopBits);
    dcb.fParity = (parity != EParityNone) ? 1 : 0;
    return ApplyState(m_hPort, dcb, m_lError);
}

long CSerial::SetEventChar(unsigned char eventChar, bool addToMask) {
    DCB dcb;
    if (!QueryState(m_hPort, dcb, m_lError))
        return m_lError;
    dcb.EvtChar = static_cast<char>(eventChar);
    if (addToMask)
        SetMask(GetEventMask() | EV_RXFLAG);
    return ApplyState(m_hPort, dcb, m_lError);
}

long CSerial::SetMask(unsigned long mask) {
    m_lError = 0;
    if (!m_hPort) {
        m_lError = Code(ERROR_INVALID_HANDLE);
        return m_lError;
    }
    if (!SetCommMask(m_hPort, static_cast<DWORD>(mask))) {
        m_lError = Code(lcwin::GetLastError());
        return m_lError;
    }
    m_dwMask = static_cast<DWORD>(mask);
    return 0;
}

long CSerial::SetupHandshaking(EHandshake handshake) {
    DCB dcb;
    if (!QueryState(m_hPort, dcb, m_lError))
        return m_lError;
    if (!InTable(kFlowControl, handshake)) {
        m_lError = static_cast<long>(E_INVALIDARG);
        return m_lError;
    }
    const FlowControl& flow = kFlowControl[handshake];
    dcb.fOutxCtsFlow = flow.outxCtsFlow;
    dcb.fOutxDsrFlow = flow.outxDsrFlow;
    dcb.fDtrControl = flow.dtrControl;
    dcb.fRtsControl = flow.rtsControl;
    dcb.fOutX = flow.outX;
    dcb.fInX = flow.inX;
    return ApplyState(m_hPort, dcb, m_lError);
}

long CSerial::SetupReadTimeouts(EReadTimeout readTimeout) {
    m_lError = 0;
    if (!m_hPort) {
        m_lError = Code(ERROR_INVALID_HANDLE);
        return m_lError;
    }
    COMMTIMEOUTS timeouts;
    std::memset(&timeouts, 0, sizeof timeouts);
    if (!lcwin::GetCommTimeouts(m_hPort, &timeouts)) {
        m_lError = Code(lcwin::GetLastError());
        return m_lError;
    }
    if (!InTable(kReadTimeouts, readTimeout)) {
        m_lError = static_cast<long>(E_INVALIDARG);
        return m_lError;
    }
    const ReadTimeouts& mode = kReadTimeouts[readTimeout];
    timeouts.ReadIntervalTimeout = mode.interval;
    timeouts.ReadTotalTimeoutMultiplier = mode.totalMultiplier;
    timeouts.ReadTotalTimeoutConstant = mode.totalConstant;
    if (!lcwin::SetCommTimeouts(m_hPort, &timeouts))
        m_lError = Code(lcwin::GetLastError());
    return m_lError;
}

CSerial::EBaudrate CSerial::GetBaudrate() {
    DCB dcb;
    if (!QueryState(m_hPort, dcb, m_lError))
        return EBaudrateUndefined;
    return static_cast<EBaudrate>(dcb.BaudRate);
}

CSerial::EDataBits CSerial::GetDataBits() {
    DCB dcb;
    if (!QueryState(m_hPort, dcb, m_lError))
        return EDataBitsUndefined;
    return static_cast<EDataBits>(dcb.ByteSize);
}

CSerial::EParity CSerial::GetParity() {
    DCB dcb;
    if (!QueryState(m_hPort, dcb, m_lError))
        return EParityUndefined;
    if (!dcb.fParity)
        return EParityNone;
    return static_cast<EParity>(dcb.Parity);
}

CSerial::EStopBits CSerial::GetStopBits() {
    DCB dcb;
    if (!QueryState(m_hPort, dcb, m_lError))
        return EStopBitsUndefined;
    return static_cast<EStopBits>(dcb.StopBits);
}

CSerial::EHandshake CSerial::GetHandshaking() {
    DCB dcb;
    if (!QueryState(m_hPort, dcb, m_lError))
        return EHandshakeUndefined;
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE && dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        return EHandshakeModemLines;
    if (dcb.fOutX && dcb.fInX)
        return EHandshakeXonXoff;
    return EHandshakeNone;
}

unsigned long CSerial::GetEventMask() {
    m_lError = 0;
    if (!m_hPort) {
        m_lError = Code(ERROR_INVALID_HANDLE);
        return 0;
    }
    return m_dwMask;
}

unsigned char CSerial::GetEventChar() {
    DCB dcb;
    if (!QueryState(m_hPort, dcb, m_lError))
        return 0;
    return static_cast<unsigned char>(dcb.EvtChar);
}

long CSerial::Write(const char* text, unsigned long* written, OVERLAPPED* overlapped,
                    unsigned long timeout) {
    return Write(static_cast<const void*>(text), text ? std::strlen(text) : 0, written, overlapped,
                 timeout);
}

long CSerial::WriteByte(unsigned char* data, size_t size, unsigned long* written,
                        OVERLAPPED* overlapped, unsigned long timeout) {
    return Write(static_cast<const void*>(data), size, written, overlapped, timeout);
}

namespace {

// Clears the error and checks what every port operation needs: an open port, and the I/O event
// when the caller brings its own record or a time-out. False with the code in error.
bool CanStartIo(HANDLE port, HANDLE ioEvent, const OVERLAPPED* overlapped, unsigned long timeout,
                long& error) {
    error = 0;
    if (!port) {
        error = Code(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!ioEvent && (overlapped || timeout != INFINITE)) {
        error = Code(ERROR_INVALID_FUNCTION);
        return false;
    }
    return true;
}

// How long a block of size bytes takes on the line at the port's bit rate (10 bits a byte),
// rounded up; 0 when the rate cannot be read.
DWORD LineTimeMs(HANDLE port, size_t size) {
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof(DCB);
    if (size == 0 || !GetCommState(port, &dcb) || dcb.BaudRate == 0)
        return 0;
    const unsigned long long ms =
        (static_cast<unsigned long long>(size) * 10 * 1000 + dcb.BaudRate - 1) / dcb.BaudRate;
    return ms > 0x7fffffffULL ? 0x7fffffffUL : static_cast<DWORD>(ms);
}

} // namespace

// The record of an operation the object waits for itself: on the heap, with the object's event,
// so that an operation whose cancel never completes can be left to the system with its record
// while the object goes on. The object's spare record is taken when there is one and given back
// at the end, so that steady reads and writes do not allocate; an operation that finds it taken
// (another thread's on the same object) runs on a record of its own.
struct CSerial::OwnRecord {
    explicit OwnRecord(std::atomic<OVERLAPPED*>& spare) : m_spare(spare) {}
    OwnRecord(const OwnRecord&) = delete;
    OwnRecord& operator=(const OwnRecord&) = delete;
    ~OwnRecord() {
        OVERLAPPED* none = nullptr;
        if (record && !m_spare.compare_exchange_strong(none, record, std::memory_order_release,
                                                       std::memory_order_relaxed))
            delete record;
    }
    // The record an operation runs on: the caller's, else on a port with overlapped I/O the
    // object's (cleared, with its event), else none.
    OVERLAPPED* Pick(HANDLE ioEvent, OVERLAPPED* overlapped) {
        if (!ioEvent || overlapped)
            return overlapped;
        record = m_spare.exchange(nullptr, std::memory_order_acquire);
        if (!record)
            record = new OVERLAPPED;
        *record = OVERLAPPED{}; // position and status 0: the system reads them
        record->hEvent = ioEvent;
        return record;
    }
    // Leaves the record to the system, which may still write it: it is never freed nor used again
    // (a few dozen bytes, once per port given up).
    void Abandon() { record = nullptr; }

    OVERLAPPED* record = nullptr;

private:
    std::atomic<OVERLAPPED*>& m_spare;
};

// Cancels the operation pending on the object's record and waits, at most the line time of what
// it moves and 500 ms, until the system has let go of the record. True when it has; false when
// the cancel did not complete within the bound (a driver that never completes it).
bool CSerial::CancelAndSettle(OVERLAPPED* record, DWORD lineTimeMs, bool eventWait) {
    lcwin::CancelIoEx(m_hPort, record);
    DWORD bound = lineTimeMs + kSettleSlackMs;
    if (eventWait && WaitForSingleObject(record->hEvent, kEventWaitCancelMs) == WAIT_TIMEOUT) {
        // Not every system ends a pending event wait on a cancel (Wine does not); a change of the
        // event mask ends it everywhere, the waits of the port's other holders too, so it comes
        // only when the cancel has not done it.
        SetCommMask(m_hPort, m_dwMask);
        bound -= kEventWaitCancelMs;
    }
    if (WaitForSingleObject(record->hEvent, bound) == WAIT_OBJECT_0) {
        DWORD ignored = 0;
        GetOverlappedResult(m_hPort, record, &ignored, FALSE);
        return true;
    }
    // The system may still write the record and signal the event: the record is left to it (the
    // caller abandons it), the event's handle goes (the system holds the event object itself),
    // and the port, whose driver no longer answers, is given up: its close ends what is pending
    // on it. The caller sees 1167, a line gone.
    CloseHandle(m_hIoEvent);
    m_hIoEvent = nullptr;
    CloseHandle(m_hPort);
    m_hPort = nullptr;
    return false;
}

// Waits up to the time-out for an operation pending on the object's record and cancels it when
// the time runs out or the wait fails. With count, the operation's byte count is collected.
long CSerial::AwaitPending(OwnRecord& own, unsigned long timeout, DWORD lineTimeMs, DWORD* count) {
    const bool eventWait = count == nullptr;
    OVERLAPPED* record = own.record;
    switch (WaitForSingleObject(m_hIoEvent, static_cast<DWORD>(timeout))) {
    case WAIT_OBJECT_0:
        if (count && !GetOverlappedResult(m_hPort, record, count, FALSE)) {
            m_lError = Code(lcwin::GetLastError());
            return m_lError;
        }
        return 0;
    case WAIT_TIMEOUT:
        if (CancelAndSettle(record, lineTimeMs, eventWait)) {
            m_lError = Code(ERROR_TIMEOUT);
        } else {
            own.Abandon();
            m_lError = Code(ERROR_DEVICE_NOT_CONNECTED);
        }
        return m_lError;
    default:
        m_lError = Code(lcwin::GetLastError());
        // The record may not be reused while the operation can still end on it.
        if (!CancelAndSettle(record, lineTimeMs, eventWait)) {
            own.Abandon();
            m_lError = Code(ERROR_DEVICE_NOT_CONNECTED);
        }
        return m_lError;
    }
}

// The shared pattern of Write and Read: synchronous on a port without overlapped I/O; with the
// caller's record, returns once the operation is under way; with the object's record, waits up
// to the time-out and cancels the operation when it runs out.
long CSerial::DoIo(bool write, void* buffer, size_t size, unsigned long* countOut,
                   OVERLAPPED* overlapped, unsigned long timeout) {
    if (countOut)
        *countOut = 0;
    if (!CanStartIo(m_hPort, m_hIoEvent, overlapped, timeout, m_lError))
        return m_lError;
    // The platform takes 32-bit counts; a larger block would silently lose its high part.
    if (size > MAXDWORD) {
        m_lError = Code(ERROR_INVALID_PARAMETER);
        return m_lError;
    }
    OwnRecord own(m_spareRecord);
    OVERLAPPED* record = own.Pick(m_hIoEvent, overlapped);
    DWORD count = 0;
    const BOOL done =
        write ? lcwin::WriteFile(m_hPort, buffer, static_cast<DWORD>(size), &count, record)
              : lcwin::ReadFile(m_hPort, buffer, static_cast<DWORD>(size), &count, record);
    if (done) {
        // The platform has already signalled the record's event, as for any finished operation.
        if (countOut)
            *countOut = count;
        return 0;
    }
    const DWORD code = lcwin::GetLastError();
    if (code != ERROR_IO_PENDING) {
        m_lError = Code(code);
        return m_lError;
    }
    if (record == overlapped)
        return 0; // the caller completes it from its record
    if (AwaitPending(own, timeout, write ? LineTimeMs(m_hPort, size) : 0, &count) != 0)
        return m_lError;
    if (countOut)
        *countOut = count;
    return 0;
}

long CSerial::Write(const void* data, size_t size, unsigned long* written, OVERLAPPED* overlapped,
                    unsigned long timeout) {
    CheckRequirements(overlapped, timeout);
    return DoIo(true, const_cast<void*>(data), size, written, overlapped, timeout);
}

long CSerial::Read(void* buffer, size_t size, unsigned long* read, OVERLAPPED* overlapped,
                   unsigned long timeout) {
    CheckRequirements(overlapped, timeout);
    return DoIo(false, buffer, size, read, overlapped, timeout);
}

long CSerial::WaitEvent(OVERLAPPED* overlapped, unsigned long timeout) {
    CheckRequirements(overlapped, timeout);
    if (!CanStartIo(m_hPort, m_hIoEvent, overlapped, timeout, m_lError))
        return m_lError;
    OwnRecord own(m_spareRecord);
    OVERLAPPED* record = own.Pick(m_hIoEvent, overlapped);
    if (WaitCommEvent(m_hPort, &m_dwEvents, record)) {
        if (record && record->hEvent)
            SetEvent(record->hEvent);
        return 0;
    }
    const DWORD code = lcwin::GetLastError();
    if (code != ERROR_IO_PENDING) {
        m_lError = Code(code);
        return m_lError;
    }
    if (record == overlapped)
        return 0;
    return AwaitPending(own, timeout, 0, nullptr);
}

long CSerial::Purge() {
    m_lError = 0;
    if (!m_hPort) {
        m_lError = Code(ERROR_INVALID_HANDLE);
        return m_lError;
    }
    if (!lcwin::PurgeComm(m_hPort, PURGE_TXCLEAR | PURGE_RXCLEAR))
        m_lError = Code(lcwin::GetLastError());
    return m_lError;
}

long CSerial::Break() {
    m_lError = 0;
    if (!m_hPort) {
        m_lError = Code(ERROR_INVALID_HANDLE);
        return m_lError;
    }
    SetCommBreak(m_hPort);
    Sleep(100);
    ClearCommBreak(m_hPort);
    return 0;
}

CSerial::EEvent CSerial::GetEventType() {
    const auto events = static_cast<EEvent>(m_dwEvents & m_dwMask);
    m_dwEvents = 0;
    return events;
}

CSerial::EError CSerial::GetError() {
    m_lError = 0;
    if (!m_hPort) {
        m_lError = Code(ERROR_INVALID_HANDLE);
        return EErrorUnknown;
    }
    DWORD errors = 0;
    if (!ClearCommError(m_hPort, &errors, nullptr)) {
        m_lError = Code(lcwin::GetLastError());
        return EErrorUnknown;
    }
    return static_cast<EError>(errors);
}

namespace {
bool ModemLine(HANDLE port, DWORD bit, long& error) {
    error = 0;
    DWORD status = 0;
    if (!GetCommModemStatus(port, &status)) {
        error = Code(lcwin::GetLastError());
        return false;
    }
    return (status & bit) != 0;
}
} // namespace

bool CSerial::GetCTS() {
    return ModemLine(m_hPort, MS_CTS_ON, m_lError);
}
bool CSerial::GetDSR() {
    return ModemLine(m_hPort, MS_DSR_ON, m_lError);
}
bool CSerial::GetRing() {
    return ModemLine(m_hPort, MS_RING_ON, m_lError);
}
bool CSerial::GetRLSD() {
    return ModemLine(m_hPort, MS_RLSD_ON, m_lError);
}

int CSerial::CancelCommIo() {
    return m_hPort ? lcwin::CancelIoEx(m_hPort, nullptr) : 0;
}

void CSerial::CheckRequirements(OVERLAPPED* /*overlapped*/, unsigned long /*timeout*/) const {}
