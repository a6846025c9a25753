#pragma once

// The state of the SP200 port engine: the port, its events and lock, the send buffer, the reply
// buffer and the monitoring thread. The driver holds it through a shared pointer so that its
// copies share one engine; the monitoring thread receives a pointer to this state (never to a
// driver object), and the state's destructor, which runs when the last driver copy lets it go,
// stops the thread and releases everything exactly once.

#include "platform/WinTypes.h"

#include <atomic>
#include <cstddef>
#include <memory>

namespace lcwin {
class CWinThread;
}

struct SP200EngineState {
    static constexpr std::size_t kReplyBufferSize = 256;

    SP200EngineState();
    SP200EngineState(const SP200EngineState&) = delete;
    SP200EngineState& operator=(const SP200EngineState&) = delete;
    ~SP200EngineState();

    // The stop sequence: clears the run flag when asked, sets the stop event (at least once when
    // asked) and keeps setting it, yielding between tries, until the thread has ended.
    void StopThread(bool clearKeepMonitoring, bool setStopEventOnce);
    // Whether the last thread started is still running (its handle live and not yet signalled).
    bool ThreadRunning() const;
    void ClosePort();
    // Resets an existing event, closes it and makes a new manual-reset one in its place.
    static void ReplaceEvent(lcwin::HANDLE& event);

    int m_nReplyComplete;
    unsigned char m_szReplyBuffer[kReplyBufferSize];
    int m_nReplyLength;
    std::atomic<int> m_bKeepMonitoring;
    // Deletes itself when the thread ends; only its kept handle value is used after the start.
    lcwin::CWinThread* m_pMonitorThread;
    lcwin::HANDLE m_hMonitorThread;
    lcwin::CRITICAL_SECTION m_csPort;
    bool m_bPortLockReady; // m_csPort has been initialised (the record says nothing of it itself)
    std::atomic<int> m_bMonitorAlive;
    lcwin::HANDLE m_hStopEvent;
    lcwin::HANDLE m_hComm;
    lcwin::HANDLE m_hSendEvent;
    lcwin::HANDLE m_hWaitEvents[3];
    // The pending event wait uses m_ovPort (its event is the port event of the wait list); the
    // reads and writes have a record and event of their own so that their completion never
    // mixes with the event wait's.
    lcwin::OVERLAPPED m_ovPort;
    lcwin::OVERLAPPED m_ovIo;
    lcwin::HANDLE m_hIoEvent;
    lcwin::DWORD m_dwCommEvents; // filled by the platform when a pending event wait completes
    lcwin::COMMTIMEOUTS m_PortTimeouts;
    lcwin::DCB m_PortDcb;
    unsigned int m_nPortNumber;
    std::unique_ptr<unsigned char[]> m_pSendBuffer;
    lcwin::DWORD m_dwEventMask;
    lcwin::DWORD m_nSendBufferSize;
    int m_nSendLength;
};
