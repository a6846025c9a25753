#pragma once

// The port engine of the SP200 driver: it opens and configures the COM port for overlapped I/O,
// and a monitoring thread of its own does all writing and reading on it. A caller hands a frame
// over by filling the send buffer and setting the send event; the thread writes the frame,
// collects every received byte into the reply buffer (which nothing reads) and ends when the
// stop event is set. Failures of the port calls are shown in a message box (ShowMessageBox, through
// the layer's replaceable handler) on the thread that met them.
//
// Rules of this engine that keep every frame on the wire:
// - A request replaces a frame that is still waiting, so level requests coalesce (the latest
//   wins), except a frame queued with SendOrder::Whole (the start frame): a request made while
//   such a frame waits blocks until the thread has taken it, at most its line time + 500 ms.
// - The thread copies the frame out of the send buffer and releases the lock before it purges
//   and writes, so a request never waits for a write in progress. The purge before a frame
//   empties the input side only: bytes of an earlier frame that the line has not yet sent are
//   never thrown away.
// - A write ends within 500 ms + 2 x (bytes x 10 x 1000 / bit rate) ms (the port's write
//   time-outs). The port's writes are whole or nothing (platform/internal/Comm.h): a frame the
//   line took in part is finished by the port, so no frame is ever cut, and nothing is purged
//   from the output queue.
// - A stalled line (this library's rule): a write that its time-out ends before the line took
//   the frame keeps the frame owed and tries it again, each try bounded the same way, until the
//   line takes it; the stall is shown once. While the line is stalled a level request is refused
//   (0, nothing queued), so a request that returned 1 was made while the line took frames; it
//   reaches the line unless a later accepted request replaced it while it waited (the latest
//   wins). The connection stays up.
// - Stopping (Close, StopMonitoring, InitPort on a running engine) first lets a frame that is
//   waiting or being written reach the line, at most its line time + 500 ms, then stops the
//   thread.
// - A vanished line is noticed: when the thread's event wait, a read or a write fails because
//   the port is gone (the device removed or hung up, ERROR_DEVICE_NOT_CONNECTED, or the handle
//   closed, ERROR_INVALID_HANDLE), the thread closes the port, clears the connected flag of every
//   driver that shares the monitor, drops the waiting frame and ends. A failed read or write
//   shows its box (one per loss, since the thread ends), a failed event wait shows none; other
//   failures are shown and the thread carries on. Requests are refused until the next InitPort.
//
// The drivers' connected flags: a driver that counts itself connected hands its flag to the
// monitor (SetConnected), so that the thread can clear it. The flags are written with atomic
// stores under the monitor's flag lock and read with ReadFlag; a driver copies its base part
// under HoldFlags.
//
// Ownership: the driver holds the monitor through a shared pointer, shared with its copies; the
// monitoring thread receives a pointer to the monitor only. The destructor stops the thread and
// releases the port, events, lock and buffers once. Not exported.

#include "platform/WinTypes.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace lcwin {
class CWinThread;
}

class CSp200PortMonitor {
public:
    static constexpr std::size_t kReplyBufferSize = 256;
    // Extra time a write and the hand-over of a frame may take beyond the frame's line time.
    static constexpr lcwin::DWORD kWriteSlackMs = 500;

    // Latest: a later request may replace the frame while it waits. Whole: the frame is written
    // before a later request may replace the send buffer.
    enum class SendOrder { Latest, Whole };

    CSp200PortMonitor();
    CSp200PortMonitor(const CSp200PortMonitor&) = delete;
    CSp200PortMonitor& operator=(const CSp200PortMonitor&) = delete;
    ~CSp200PortMonitor();

    // Stops a running thread (after its pending frame), makes new events, lock and send buffer,
    // opens "COM<portNumber>" and configures it (time-outs, event mask, line settings with RTS
    // on), then purges it. 1 when the port is open, also when a configuration step failed and was
    // shown; 0 when it could not be opened (nothing shown). The owner window is not used.
    int InitPort(lcwin::HWND owner, unsigned int portNumber, unsigned int baud, char parity,
                 unsigned int dataBits, unsigned int stopBits, lcwin::DWORD eventMask,
                 unsigned int sendBufferSize);
    // Sets the run flag and starts the monitoring thread; 1 if a thread was made, else 0.
    int StartMonitoring();
    // Resumes the monitoring thread; 1. A thread that has ended leaves nothing to resume.
    int RestartMonitoring();
    // Lets a pending frame out, stops the thread and closes the port; 1. Keeps the send buffer.
    int StopMonitoring();
    // What the driver's Disconnect does: StopMonitoring, then the send buffer is released.
    void Close();

    // Queues one frame for the monitoring thread and returns (see the rules above); clears the
    // reply state. Returns 1 when queued; 0, nothing queued, when the frame is longer than the
    // send buffer, there is no buffer, the line has been lost since InitPort, or (a Latest frame)
    // the line is stalled.
    int WriteToPort(const unsigned char* data, unsigned int length,
                    SendOrder order = SendOrder::Latest);
    // Clears the reply length and the reply-complete flag.
    void ClearReadBuff();

    // The line settings as last built and applied.
    lcwin::DCB GetDCB();
    // The event mask given to InitPort.
    lcwin::DWORD GetCommEvents();
    // The size of the send buffer in bytes.
    lcwin::DWORD GetWriteBufferSize();
    // Shows "WARNING:<text> Failed with the following error: ..." with the system's text for
    // the calling thread's last error and the port number in a message box.
    void ProcessErrorMessage(const char* text);

    // ---- the drivers' connected flags ----
    // Stores connected in the driver's flag; a set flag is cleared with the others when the line
    // is lost or the monitor is closed, a cleared one no longer is.
    void SetConnected(int& flag, int connected);
    // Clears every flag handed over and forgets them (the shared port is closed).
    void ClearConnected();
    // Forgets the flag without changing it (its driver goes, or takes another monitor).
    void DropFlag(int& flag);
    // Holds the flag lock, so that no flag changes while a driver is copied.
    std::unique_lock<std::mutex> HoldFlags();
    // With the hold of HoldFlags: hands the flag over when it is set (a copy of a connected
    // driver).
    void AttachHeld(int& flag, const std::unique_lock<std::mutex>& held);
    // The current value of a driver's connected flag.
    static int ReadFlag(const int& flag);

    // Milliseconds the line takes for bytes at the bit rate given to InitPort (10 bits a byte),
    // rounded up.
    lcwin::DWORD LineTimeMs(std::size_t bytes) const;
    // How long the thread waits for a write of that many bytes before it takes the port for
    // gone: twice the port's write time-out for it (a kept rest may go ahead) and the slack.
    lcwin::DWORD WriteBoundMs(std::size_t bytes) const;
    // How long stopping the thread waits for it: a whole send buffer's write bound, its cancel's
    // slack, and a second more.
    lcwin::DWORD StopBoundMs() const;

private:
    friend struct Sp200MonitorTestAccess;

    static unsigned int CommThread(void* monitor);
    // Both return false when the line is gone (the thread then ends).
    static bool WriteChar(CSp200PortMonitor* port);
    static bool ReceiveChar(CSp200PortMonitor* port, lcwin::COMSTAT status);
    // The line is gone: closes the port, drops the waiting frame, refuses later requests and
    // clears the drivers' flags. Monitoring thread only.
    void LoseLine();
    // LoseLine, then the box for the call that met the loss (code is its error).
    void LoseLine(const char* failedCall, lcwin::DWORD code);

    // The stop sequence: lets a pending frame out, clears the run flag when asked, sets the
    // stop event (at least once when asked) and keeps setting it until the thread has ended.
    void StopThread(bool clearKeepMonitoring, bool setStopEventOnce);
    // Waits until no frame is waiting or being written, at most their line time + 500 ms.
    void LetPendingFrameOut();
    bool ThreadRunning() const;
    void ClosePort();
    void StoreReplyByte(unsigned char byte);
    // Clears the send event, or leaves it set when a frame is waiting.
    void ResetSendEvent();
    // Monitoring thread: the write of the frame in the write buffer ended before the line took
    // it. Marks the line stalled (showing it the first time), puts the frame back as the waiting
    // one unless a later request replaced it, and wakes the thread to try again.
    void KeepStalledFrame(lcwin::DWORD length);
    // Monitoring thread: a frame went out whole; requests are taken again.
    void EndStall();

    // ---- reply and send state, under m_sendLock ----
    int m_nReplyComplete;
    unsigned char m_szReplyBuffer[kReplyBufferSize];
    int m_nReplyLength;
    std::unique_ptr<unsigned char[]> m_pSendBuffer;
    lcwin::DWORD m_nSendBufferSize;
    int m_nSendLength;
    bool m_bSendPending;        // a frame waits in the send buffer
    bool m_bSendWhole;          // ... and must be written before it is replaced
    lcwin::DWORD m_nWriteBytes; // bytes of the frame the thread is writing, 0 when none
    int m_nSendWaiters;         // callers waiting on m_sendTaken
    bool m_bLineLost;           // the thread found the line gone; requests are refused
    bool m_bLineStalled;        // the line took no frame within a write's bound; Latest refused
    std::mutex m_sendLock;
    std::condition_variable m_sendTaken; // a frame was taken or written, or the buffer went

    // ---- the thread ----
    std::atomic<int> m_bKeepMonitoring;
    // Deletes itself when the thread ends; only its kept handle value is used after the start.
    lcwin::CWinThread* m_pMonitorThread;
    lcwin::HANDLE m_hMonitorThread;
    std::atomic<int> m_bMonitorAlive;

    // ---- the port ----
    lcwin::CRITICAL_SECTION m_csPort; // around opening and configuring, and each read
    bool m_bPortLockReady; // m_csPort has been initialised (the record says nothing of it itself)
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
    unsigned int m_nBaud;
    lcwin::DWORD m_dwEventMask;
    std::unique_ptr<unsigned char[]> m_pWriteBuffer; // the thread's copy of the frame it writes

    // ---- the connected flags of the drivers that share the monitor ----
    std::mutex m_flagLock;
    std::vector<int*> m_flags;
};
