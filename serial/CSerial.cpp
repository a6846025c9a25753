#include "serial/CSerial.h"

#include "platform/internal/Comm.h"
#include "platform/internal/Kernel.h"
#include "platform/internal/Sync.h"

#include <cstddef>
#include <cstring>

using namespace lcwin;

namespace {
// The record size that the configuration calls are given.
constexpr DWORD kCommConfigSize = 52;
static_assert(sizeof(COMMCONFIG) == kCommConfigSize, "the callers pass a 52-byte record");

long Code(DWORD code) {
    return static_cast<long>(code);
}
} // namespace

CSerial::CSerial()
    : m_lError(0), m_hPort(nullptr), m_dwEvents(0), m_dwMask(0), m_hIoEvent(nullptr) {}

// A copy holds the source's port and event under handles it may close itself (ShareHandle), so
// that neither object's close can ever reach a handle value the system has since given to
// something else.
CSerial::CSerial(const CSerial& other)
    : m_lError(other.m_lError), m_hPort(ShareHandle(other.m_hPort)), m_dwEvents(other.m_dwEvents),
      m_dwMask(other.m_dwMask), m_hIoEvent(ShareHandle(other.m_hIoEvent)) {}

CSerial& CSerial::operator=(const CSerial& other) {
    if (this == &other)
        return *this;
    m_lError = other.m_lError;
    m_hPort = ShareHandle(other.m_hPort);
    m_dwEvents = other.m_dwEvents;
    m_dwMask = other.m_dwMask;
    m_hIoEvent = ShareHandle(other.m_hIoEvent);
    return *this;
}

CSerial::~CSerial() {
    if (m_hPort) {
        m_lError = 0;
        if (m_hIoEvent)
            CloseHandle(m_hIoEvent);
        CloseHandle(m_hPort);
        m_hIoEvent = nullptr;
        m_hPort = nullptr;
    }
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
        m_hIoEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!m_hIoEvent) {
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
    if (m_hIoEvent) {
        CloseHandle(m_hIoEvent);
        m_hIoEvent = nullptr;
    }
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

enum class IoKind { Write, Read };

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

// The record an operation runs on: the caller's, else on a port with overlapped I/O the internal
// one (on the caller's stack, with the object's event), else none.
OVERLAPPED* PickRecord(HANDLE ioEvent, OVERLAPPED* overlapped, OVERLAPPED& internal) {
    if (ioEvent && !overlapped) {
        internal.hEvent = ioEvent;
        return &internal;
    }
    return overlapped;
}

// Cancels the operation pending on the internal record and waits until the system has let go of
// the record: a cancellation may end the operation only later, and the record lives on the
// caller's stack.
void CancelAndSettle(HANDLE port, OVERLAPPED* record) {
    lcwin::CancelIo(port);
    DWORD ignored = 0;
    GetOverlappedResult(port, record, &ignored, TRUE);
}

// Waits up to the time-out for an operation pending on the internal record and cancels it when
// the time runs out or the wait fails. With count, the operation's byte count is collected.
long AwaitPending(HANDLE port, HANDLE ioEvent, OVERLAPPED* record, unsigned long timeout,
                  DWORD* count, long& error) {
    switch (WaitForSingleObject(ioEvent, static_cast<DWORD>(timeout))) {
    case WAIT_OBJECT_0:
        if (count && !GetOverlappedResult(port, record, count, FALSE)) {
            error = Code(lcwin::GetLastError());
            return error;
        }
        return 0;
    case WAIT_TIMEOUT:
        CancelAndSettle(port, record);
        error = Code(ERROR_TIMEOUT);
        return error;
    default:
        error = Code(lcwin::GetLastError());
        // The internal record lives on the caller's stack frame: the operation must not outlive it.
        CancelAndSettle(port, record);
        return error;
    }
}

// The shared pattern of Write and Read: synchronous on a port without overlapped I/O; with the
// caller's record, returns once the operation is under way; with the internal record, waits up to
// the time-out and cancels the operation when it runs out.
long DoIo(IoKind kind, HANDLE port, HANDLE ioEvent, void* buffer, size_t size,
          unsigned long* countOut, OVERLAPPED* overlapped, unsigned long timeout, long& error) {
    if (countOut)
        *countOut = 0;
    if (!CanStartIo(port, ioEvent, overlapped, timeout, error))
        return error;
    // The platform takes 32-bit counts; a larger block would silently lose its high part.
    if (size > MAXDWORD) {
        error = Code(ERROR_INVALID_PARAMETER);
        return error;
    }
    OVERLAPPED internal{}; // position and status 0: the system reads them
    OVERLAPPED* record = PickRecord(ioEvent, overlapped, internal);
    DWORD count = 0;
    const BOOL done = kind == IoKind::Write
                          ? lcwin::WriteFile(port, buffer, static_cast<DWORD>(size), &count, record)
                          : lcwin::ReadFile(port, buffer, static_cast<DWORD>(size), &count, record);
    if (done) {
        // The platform has already signalled the record's event, as for any finished operation.
        if (countOut)
            *countOut = count;
        return 0;
    }
    const DWORD code = lcwin::GetLastError();
    if (code != ERROR_IO_PENDING) {
        error = Code(code);
        return error;
    }
    if (record == overlapped)
        return 0; // the caller completes it from its record
    if (AwaitPending(port, ioEvent, record, timeout, &count, error) != 0)
        return error;
    if (countOut)
        *countOut = count;
    return 0;
}

} // namespace

long CSerial::Write(const void* data, size_t size, unsigned long* written, OVERLAPPED* overlapped,
                    unsigned long timeout) {
    CheckRequirements(overlapped, timeout);
    return DoIo(IoKind::Write, m_hPort, m_hIoEvent, const_cast<void*>(data), size, written,
                overlapped, timeout, m_lError);
}

long CSerial::Read(void* buffer, size_t size, unsigned long* read, OVERLAPPED* overlapped,
                   unsigned long timeout) {
    CheckRequirements(overlapped, timeout);
    return DoIo(IoKind::Read, m_hPort, m_hIoEvent, buffer, size, read, overlapped, timeout,
                m_lError);
}

long CSerial::WaitEvent(OVERLAPPED* overlapped, unsigned long timeout) {
    CheckRequirements(overlapped, timeout);
    if (!CanStartIo(m_hPort, m_hIoEvent, overlapped, timeout, m_lError))
        return m_lError;
    OVERLAPPED internal{}; // position and status 0: the system reads them
    OVERLAPPED* record = PickRecord(m_hIoEvent, overlapped, internal);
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
    return AwaitPending(m_hPort, m_hIoEvent, record, timeout, nullptr, m_lError);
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
    return lcwin::CancelIo(m_hPort);
}

void CSerial::CheckRequirements(OVERLAPPED* /*overlapped*/, unsigned long /*timeout*/) const {}
