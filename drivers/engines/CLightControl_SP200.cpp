#include "drivers/engines/CLightControl_SP200.h"

#include "drivers/engines/internal/SP200EngineState.h"
#include "drivers/engines/internal/Sp200Frames.h"
#include "lightcontrol/internal/PortName.h"
#include "platform/MessageBox.h"
#include "platform/internal/Comm.h"
#include "platform/internal/ErrorText.h"
#include "platform/internal/Kernel.h"
#include "platform/internal/Sync.h"
#include "platform/internal/Thread.h"

#include <cstring>

namespace {

constexpr lcwin::DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr lcwin::DWORD kPortTimeoutMs = 1000;
constexpr unsigned int kSendBufferSize = 512;
constexpr unsigned int kClearedSendBytes = 8;
constexpr lcwin::UINT kStoppedExitCode = 100;
constexpr unsigned char kCarriageReturn = 0x0D;

// Holds the port lock for one scope.
class PortLock {
public:
    explicit PortLock(SP200EngineState& port) : m_cs(port.m_csPort) {
        lcwin::EnterCriticalSection(&m_cs);
    }
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;
    ~PortLock() { lcwin::LeaveCriticalSection(&m_cs); }

private:
    lcwin::CRITICAL_SECTION& m_cs;
};

// The input-queue count, read under the port lock; a failed query counts as an empty queue so
// that a port gone bad cannot keep the reader looping.
lcwin::DWORD InputQueued(SP200EngineState& port, lcwin::COMSTAT& status) {
    PortLock lock(port);
    lcwin::DWORD errors = 0;
    if (!lcwin::ClearCommError(port.m_hComm, &errors, &status))
        status.cbInQue = 0;
    return status.cbInQue;
}

} // namespace

CLightControl_SP200::CLightControl_SP200(int controllerIndex)
    : CLightControl(controllerIndex), m_dMappingRatio(lightcontrol::kSp200DefaultRatio),
      m_nMappingLevelLow(0), m_pEngine(std::make_shared<SP200EngineState>()) {}

CLightControl_SP200::CLightControl_SP200(const CLightControl_SP200& other) = default;

CLightControl_SP200& CLightControl_SP200::operator=(const CLightControl_SP200& other) = default;

CLightControl_SP200::~CLightControl_SP200() {
    // Only the last copy stops the shared engine; the state's destructor would do the same.
    if (m_bConnected && m_pEngine.use_count() == 1)
        Disconnect();
}

void CLightControl_SP200::SetMappingValue(int deviceLow, int deviceHigh, int levelLow,
                                          int levelHigh) {
    m_nMappingLevelLow = levelLow;
    lightcontrol::Sp200MappingRatio(deviceLow, deviceHigh, levelLow, levelHigh, m_dMappingRatio);
}

int CLightControl_SP200::Connect(const CLightControlInfo& info) {
    m_LightControlInfo = info;
    const int port = lightcontrol::PortNumberFromText(m_LightControlInfo.m_strConnectionPort);
    if (port < 1)
        return 0;
    m_bConnected = InitPort(nullptr, static_cast<unsigned int>(port),
                            static_cast<unsigned int>(m_LightControlInfo.m_nBaudRate), 'N', 8, 1,
                            EV_RXCHAR | EV_CTS, kSendBufferSize);
    if (!m_bConnected)
        return 0;
    m_nPortIndex = port;
    m_nBaudRate = m_LightControlInfo.m_nBaudRate;
    StartMonitoring();
    WriteToPort(lightcontrol::kSp200StartFrame.data(),
                static_cast<unsigned int>(lightcontrol::kSp200StartFrame.size()));
    return 1;
}

long CLightControl_SP200::ConnectEx(const CLightControlInfo&) {
    return 1;
}

void CLightControl_SP200::Disconnect() {
    if (!m_bConnected)
        return;
    SP200EngineState& port = *m_pEngine;
    port.StopThread(true, true);
    port.ClosePort();
    m_bConnected = 0;
    port.m_pSendBuffer.reset();
}

void CLightControl_SP200::DisconnectEx() {}

int CLightControl_SP200::GetLightLevel(double& level, int) const {
    if (!m_bConnected)
        return 0;
    level = static_cast<double>(m_nMappingLevelLow);
    return 1;
}

int CLightControl_SP200::GetLightLevel(int& level, int) const {
    if (!m_bConnected)
        return 0;
    level = m_nMappingLevelLow;
    return 1;
}

int CLightControl_SP200::GetLightStatus(int&, int) const {
    return 1;
}

int CLightControl_SP200::SetLightLevel(double level, int) {
    return SendLevel(level);
}

int CLightControl_SP200::SetLightLevel(int level, int) {
    return SendLevel(static_cast<double>(level));
}

int CLightControl_SP200::SendLevel(double level) {
    if (!m_bConnected)
        return 0;
    const auto frame =
        lightcontrol::Sp200LevelFrame(lightcontrol::Sp200DeviceValue(level, m_dMappingRatio));
    WriteToPort(frame.data(), static_cast<unsigned int>(frame.size()));
    return 1;
}

int CLightControl_SP200::SetLightStatus(int, int) {
    return 1;
}

int CLightControl_SP200::SetAllLightLevel(int) {
    return 1;
}

int CLightControl_SP200::SetLightOn(int) {
    return 0;
}

int CLightControl_SP200::SetLightOff(int) {
    return 0;
}

int CLightControl_SP200::SetLightAllOn() {
    return m_bConnected ? 1 : 0;
}

int CLightControl_SP200::SetLightAllOff() {
    return m_bConnected ? 1 : 0;
}

int CLightControl_SP200::SetLightOn() {
    return 0;
}

int CLightControl_SP200::SetLightOff() {
    return 0;
}

// ---- port engine ----

int CLightControl_SP200::InitPort(lcwin::HWND, unsigned int portNumber, unsigned int baud,
                                  char parity, unsigned int dataBits, unsigned int stopBits,
                                  lcwin::DWORD eventMask, unsigned int sendBufferSize) {
    SP200EngineState& port = *m_pEngine;
    // A running thread is stopped first; the run flag is left as it is.
    port.StopThread(false, false);
    // The old port goes before its events are replaced, so that no operation still pending on it
    // can signal an event while it is being replaced.
    port.ClosePort();

    SP200EngineState::ReplaceEvent(port.m_ovPort.hEvent);
    SP200EngineState::ReplaceEvent(port.m_hSendEvent);
    SP200EngineState::ReplaceEvent(port.m_hStopEvent);
    SP200EngineState::ReplaceEvent(port.m_hIoEvent);
    port.m_ovIo.hEvent = port.m_hIoEvent;
    port.m_hWaitEvents[0] = port.m_hStopEvent;
    port.m_hWaitEvents[1] = port.m_ovPort.hEvent;
    port.m_hWaitEvents[2] = port.m_hSendEvent;

    // A second start replaces the lock (no thread holds it now) instead of initialising it twice.
    if (port.m_bPortLockReady)
        lcwin::DeleteCriticalSection(&port.m_csPort);
    lcwin::InitializeCriticalSection(&port.m_csPort);
    port.m_bPortLockReady = true;

    port.m_pSendBuffer.reset(new unsigned char[sendBufferSize]);
    port.m_nPortNumber = portNumber;
    port.m_nSendBufferSize = sendBufferSize;
    port.m_dwEventMask = eventMask;

    PortLock lock(port);
    port.ClosePort();

    const lcwin::CString name = lightcontrol::ComPortName(static_cast<int>(portNumber),
                                                          lightcontrol::PortNameForm::ComAlways);
    lcwin::CString mode;
    mode.Format("baud=%d parity=%c data=%d stop=%d", static_cast<int>(baud), parity,
                static_cast<int>(dataBits), static_cast<int>(stopBits));

    port.m_hComm = lcwin::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (port.m_hComm == LCW_INVALID_HANDLE_VALUE) {
        port.m_hComm = nullptr;
        return 0;
    }

    port.m_PortTimeouts.ReadIntervalTimeout = kPortTimeoutMs;
    port.m_PortTimeouts.ReadTotalTimeoutMultiplier = kPortTimeoutMs;
    port.m_PortTimeouts.ReadTotalTimeoutConstant = kPortTimeoutMs;
    port.m_PortTimeouts.WriteTotalTimeoutMultiplier = kPortTimeoutMs;
    port.m_PortTimeouts.WriteTotalTimeoutConstant = kPortTimeoutMs;

    if (!lcwin::SetCommTimeouts(port.m_hComm, &port.m_PortTimeouts)) {
        ShowPortError(port, "SetCommTimeouts()");
    } else if (!lcwin::SetCommMask(port.m_hComm, eventMask)) {
        ShowPortError(port, "SetCommMask()");
    } else if (!lcwin::GetCommState(port.m_hComm, &port.m_PortDcb)) {
        ShowPortError(port, "GetCommState()");
    } else {
        port.m_PortDcb.fRtsControl = RTS_CONTROL_ENABLE;
        if (!lcwin::BuildCommDCBA(mode, &port.m_PortDcb))
            ShowPortError(port, "BuildCommDCB()");
        else if (!lcwin::SetCommState(port.m_hComm, &port.m_PortDcb))
            ShowPortError(port, "SetCommState()");
    }

    lcwin::PurgeComm(port.m_hComm, kPurgeAll);
    return 1;
}

int CLightControl_SP200::StartMonitoring() {
    SP200EngineState& port = *m_pEngine;
    port.m_bKeepMonitoring = 1;
    port.m_pMonitorThread = lcwin::AfxBeginThread(&CLightControl_SP200::CommThread, &port,
                                                  THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
    // The thread cannot end before the caller stops it, so its handle is still valid here. The
    // engine keeps a handle of its own (closed once the thread has been stopped), because the
    // thread object deletes itself, and closes its handle, when the thread ends.
    port.m_hMonitorThread =
        port.m_pMonitorThread ? lcwin::ShareHandle(port.m_pMonitorThread->m_hThread) : nullptr;
    return port.m_pMonitorThread ? 1 : 0;
}

int CLightControl_SP200::RestartMonitoring() {
    // A thread that has ended leaves a stale handle, which the platform refuses.
    lcwin::ResumeThread(m_pEngine->m_hMonitorThread);
    return 1;
}

int CLightControl_SP200::StopMonitoring() {
    SP200EngineState& port = *m_pEngine;
    port.StopThread(true, true);
    port.ClosePort();
    return 1;
}

unsigned int CLightControl_SP200::CommThread(void* engine) {
    SP200EngineState* port = static_cast<SP200EngineState*>(engine);
    port->m_bMonitorAlive = 1;
    if (port->m_hComm)
        lcwin::PurgeComm(port->m_hComm, kPurgeAll);

    lcwin::COMSTAT status{};
    while (port->m_bKeepMonitoring.load() == 1) {
        if (lcwin::WaitCommEvent(port->m_hComm, &port->m_dwCommEvents, &port->m_ovPort)) {
            lcwin::DWORD errors = 0;
            if (!lcwin::ClearCommError(port->m_hComm, &errors, &status))
                status.cbInQue = 0;
            if (status.cbInQue == 0)
                continue;
        } else {
            // Pending, or failed: either way the thread waits on its events; failures of the
            // event wait are not reported. Bytes that arrived while the thread was busy writing
            // ended the previous wait already and raise no new event, so they wake the thread
            // here instead of waiting for the next byte.
            (void)lcwin::GetLastError();
            lcwin::DWORD errors = 0;
            if (lcwin::ClearCommError(port->m_hComm, &errors, &status) && status.cbInQue > 0)
                lcwin::SetEvent(port->m_ovPort.hEvent);
        }

        const lcwin::DWORD woken =
            lcwin::WaitForMultipleObjects(3, port->m_hWaitEvents, FALSE, INFINITE);
        switch (woken) {
        case WAIT_OBJECT_0:
            port->m_bMonitorAlive = 0;
            lcwin::AfxEndThread(kStoppedExitCode, TRUE);
        case WAIT_OBJECT_0 + 1: {
            lcwin::DWORD mask = 0;
            lcwin::GetCommMask(port->m_hComm, &mask);
            if (mask & EV_RXCHAR)
                ReceiveChar(port, status);
            break;
        }
        case WAIT_OBJECT_0 + 2:
            WriteChar(port);
            break;
        default:
            break;
        }
    }
    port->m_bMonitorAlive = 0;
    return 0;
}

void CLightControl_SP200::WriteChar(SP200EngineState* port) {
    lcwin::ResetEvent(port->m_hSendEvent);
    PortLock lock(*port);
    port->m_ovIo.Offset = 0;
    port->m_ovIo.OffsetHigh = 0;
    lcwin::PurgeComm(port->m_hComm, kPurgeAll);
    lcwin::DWORD written = 0;
    if (lcwin::WriteFile(port->m_hComm, port->m_pSendBuffer.get(),
                         static_cast<lcwin::DWORD>(port->m_nSendLength), &written, &port->m_ovIo))
        return;
    if (lcwin::GetLastError() == ERROR_IO_PENDING) {
        if (!lcwin::GetOverlappedResult(port->m_hComm, &port->m_ovIo, &written, TRUE))
            ShowPortError(*port, "GetOverlappedResults() in WriteFile()");
    } else {
        ShowPortError(*port, "WriteFile()");
    }
}

void CLightControl_SP200::ReceiveChar(SP200EngineState* port, lcwin::COMSTAT status) {
    if (InputQueued(*port, status) == 0)
        return;
    do {
        PortLock lock(*port);
        unsigned char byte = 0;
        lcwin::DWORD read = 0;
        port->m_ovIo.Offset = 0;
        port->m_ovIo.OffsetHigh = 0;
        if (!lcwin::ReadFile(port->m_hComm, &byte, 1, &read, &port->m_ovIo)) {
            if (lcwin::GetLastError() == ERROR_IO_PENDING) {
                if (!lcwin::GetOverlappedResult(port->m_hComm, &port->m_ovIo, &read, TRUE))
                    ShowPortError(*port, "GetOverlappedResults() in ReadFile()");
            } else {
                ShowPortError(*port, "ReadFile()");
            }
        }
        // Stored under the lock, so a send request never clears the reply state half-way.
        if (read == 1) {
            if (port->m_nReplyLength < static_cast<int>(SP200EngineState::kReplyBufferSize))
                port->m_szReplyBuffer[port->m_nReplyLength++] = byte;
            if (byte == kCarriageReturn)
                port->m_nReplyComplete = 1;
        }
    } while (InputQueued(*port, status) > 0);
}

void CLightControl_SP200::WriteToPort(const unsigned char* data, unsigned int length) {
    SP200EngineState& port = *m_pEngine;
    if (!port.m_pSendBuffer || length > port.m_nSendBufferSize)
        return;
    // Under the port lock: the thread never writes from a half-filled buffer, and a reply being
    // collected is never cleared half-way.
    PortLock lock(port);
    port.m_nReplyComplete = 0;
    port.m_nReplyLength = 0;
    std::memset(port.m_pSendBuffer.get(), 0,
                port.m_nSendBufferSize < kClearedSendBytes ? port.m_nSendBufferSize
                                                           : kClearedSendBytes);
    if (length > 0)
        std::memcpy(port.m_pSendBuffer.get(), data, length);
    port.m_nSendLength = static_cast<int>(length);
    lcwin::SetEvent(port.m_hSendEvent);
}

void CLightControl_SP200::ClearReadBuff() {
    SP200EngineState& port = *m_pEngine;
    if (!port.m_bPortLockReady) {
        port.m_nReplyComplete = 0;
        port.m_nReplyLength = 0;
        return;
    }
    PortLock lock(port);
    port.m_nReplyComplete = 0;
    port.m_nReplyLength = 0;
}

lcwin::DCB CLightControl_SP200::GetDCB() {
    return m_pEngine->m_PortDcb;
}

lcwin::DWORD CLightControl_SP200::GetCommEvents() {
    return m_pEngine->m_dwEventMask;
}

lcwin::DWORD CLightControl_SP200::GetWriteBufferSize() {
    return m_pEngine->m_nSendBufferSize;
}

void CLightControl_SP200::ProcessErrorMessage(CString text) {
    ShowPortError(*m_pEngine, text);
}

void CLightControl_SP200::ShowPortError(const SP200EngineState& port, const char* text) {
    const lcwin::DWORD code = lcwin::GetLastError();
    char* systemText = nullptr;
    lcwin::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                          code, lcwin::MakeLangId(LANG_NEUTRAL, SUBLANG_DEFAULT),
                          reinterpret_cast<char*>(&systemText), 0, nullptr);
    lcwin::CString message("WARNING:");
    message += text;
    message.AppendFormat(" Failed with the following error: \n%s\nPort: %d\n",
                         systemText ? systemText : "", static_cast<int>(port.m_nPortNumber));
    lcwin::ShowMessageBox(nullptr, message, "Application Error", MB_ICONSTOP);
    lcwin::LocalFree(systemText);
}
