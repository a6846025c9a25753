#include "drivers/engines/internal/SP200EngineState.h"

#include "platform/internal/Kernel.h"
#include "platform/internal/Sync.h"
#include "platform/internal/Thread.h"

SP200EngineState::SP200EngineState()
    : m_nReplyComplete(0), m_szReplyBuffer(), m_nReplyLength(0), m_bKeepMonitoring(0),
      m_pMonitorThread(nullptr), m_hMonitorThread(nullptr), m_csPort(), m_bPortLockReady(false),
      m_bMonitorAlive(0), m_hStopEvent(nullptr), m_hComm(nullptr), m_hSendEvent(nullptr),
      m_hWaitEvents(), m_ovPort(), m_ovIo(), m_hIoEvent(nullptr), m_dwCommEvents(0),
      m_PortTimeouts(), m_PortDcb(), m_nPortNumber(0), m_pSendBuffer(), m_dwEventMask(0),
      m_nSendBufferSize(0), m_nSendLength(0) {}

SP200EngineState::~SP200EngineState() {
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

bool SP200EngineState::ThreadRunning() const {
    // The handle is signalled once the thread has ended; a stale one (where the engine's handle is
    // the self-deleting thread object's own) fails the wait, which means the same.
    return m_hMonitorThread && lcwin::WaitForSingleObject(m_hMonitorThread, 0) == WAIT_TIMEOUT;
}

void SP200EngineState::StopThread(bool clearKeepMonitoring, bool setStopEventOnce) {
    if (clearKeepMonitoring)
        m_bKeepMonitoring = 0;
    if (setStopEventOnce && m_hStopEvent)
        lcwin::SetEvent(m_hStopEvent);
    // m_bMonitorAlive is 0 until the new thread has begun, so a thread that has been started but
    // has not yet run is waited for through its handle; the engine is not touched by it after
    // that.
    while (m_bMonitorAlive.load() == 1 || ThreadRunning()) {
        if (m_hStopEvent)
            lcwin::SetEvent(m_hStopEvent);
        lcwin::Sleep(0);
    }
    if (m_hMonitorThread) {
        // Where the engine's handle is the thread object's own, that object has closed it already
        // and this close fails; the caller's last error stays as it was.
        const lcwin::DWORD error = lcwin::GetLastError();
        lcwin::CloseHandle(m_hMonitorThread);
        lcwin::SetLastError(error);
    }
    m_pMonitorThread = nullptr;
    m_hMonitorThread = nullptr;
}

void SP200EngineState::ClosePort() {
    if (m_hComm)
        lcwin::CloseHandle(m_hComm);
    m_hComm = nullptr;
}

void SP200EngineState::ReplaceEvent(lcwin::HANDLE& event) {
    if (event) {
        lcwin::ResetEvent(event);
        lcwin::CloseHandle(event);
    }
    event = lcwin::CreateEventA(nullptr, TRUE, FALSE, nullptr);
}
