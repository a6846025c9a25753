#pragma once

// A COM port on a Linux tty: the kernel object behind a handle from CreateFileA. It owns the
// descriptor (opened non-blocking and locked exclusively with flock, so a second open in this or
// another process is refused) and, once an operation has to wait, one worker thread that polls the
// descriptor and a wake-up eventfd and finishes pending operations by itself.
//
// Operations that can finish at once do so on the caller's thread under the port lock; a write
// the device takes whole neither allocates nor hands off to the worker. Pending operations fill
// the caller's OVERLAPPED record (Internal = status, InternalHigh = bytes) and signal its event;
// a synchronous handle waits for the same completion on the caller's thread.
//
// Writes are whole or nothing (this library's rule for a line that stops taking bytes): a write
// the device has started on is never cut. When the device's queue is full part-way through a
// write, the port keeps the rest (up to kOwedLimit bytes), sends it ahead of every later write
// as soon as the line takes bytes again, and counts the write done whole; later writes wait
// behind it, each within its own write time-out, and one that has not started when its time-out
// comes ends with nothing written. The port never purges output by itself (only PurgeComm does),
// and a close gives an owed rest the write time-outs' bound to go out first.
//
// Settings that the termios record cannot hold (DTR/RTS states, the event character, DSR flow
// flags, and on a pseudo-terminal the data bits and parity, which it forces) are kept here and
// read back as they were set. Received bytes go through a small queue of our own so that
// character, event-character, break and line-error events can be seen as they arrive.

#include "platform/WinTypes.h"
#include "platform/internal/Clock.h"
#include "platform/internal/Kernel.h"
#include "platform/internal/Sync.h"
#include "platform/posix/MarkDecoder.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lcwin {

class ComPort final : public KernelObject {
public:
    // Opens the device the name resolves to; a handle, or INVALID_HANDLE_VALUE with the last
    // error (2 missing, 5 held by another open, 50 not a terminal device).
    static HANDLE Open(const char* name, bool overlapped);
    // The stand-in for the device's default configuration, or FALSE with the last error.
    static BOOL DefaultConfig(const char* name, COMMCONFIG* config, DWORD* size);
    // A duplicate of the descriptor of the port this process has open on that device path (the
    // caller closes it), or -1 when none is open; for watching the line (ComLineWatch).
    static int DuplicateOpenDescriptor(const std::string& path);

    ComPort(int fd, std::string path, bool overlapped);
    ~ComPort() override;
    void OnHandleClosed() override;

    BOOL Read(void* buffer, DWORD size, DWORD* read, OVERLAPPED* ov);
    BOOL Write(const void* data, DWORD size, DWORD* written, OVERLAPPED* ov);
    BOOL WaitEvent(DWORD* events, OVERLAPPED* ov);
    BOOL OverlappedResult(OVERLAPPED* ov, DWORD* transferred, BOOL wait);
    BOOL CancelCallingThread();

    BOOL Setup(DWORD inQueue, DWORD outQueue);
    BOOL GetState(DCB* dcb);
    BOOL SetState(const DCB* dcb);
    BOOL GetTimeouts(COMMTIMEOUTS* timeouts);
    BOOL SetTimeouts(const COMMTIMEOUTS* timeouts);
    BOOL SetMask(DWORD mask);
    BOOL GetMask(DWORD* mask);
    BOOL ClearError(DWORD* errors, COMSTAT* status);
    BOOL Purge(DWORD flags);
    BOOL Break(bool on);
    BOOL ModemStatus(DWORD* status);

    // The decoder of the marked input stream (MarkDecoder.h), under the name the tests know.
    using MarkDecoder = lcwin::MarkDecoder;

private:
    // What every operation reports once the device has hung up (a USB adapter pulled, the other
    // side of a pseudo-terminal closed).
    static constexpr DWORD kHangUpError = ERROR_DEVICE_NOT_CONNECTED;
    static constexpr DWORD kInputEvents = EV_RXCHAR | EV_RXFLAG | EV_BREAK | EV_ERR;
    // The largest rest of a started write the port keeps (frames are far smaller); the rest of a
    // larger block stays with its pending write and may end short at its time-out.
    static constexpr size_t kOwedLimit = 4096;
    // Room for the operations a port usually has pending at once, and as many spare records.
    static constexpr size_t kUsualPendingOps = 4;

    enum class Kind { Read, Write, Wait };
    // One operation that has to wait: what it transfers, how far it got, its time limits, and
    // how it ended.
    struct Op {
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
    using OpPtr = std::shared_ptr<Op>;

    // Raw mode (DcbTermios.h MakeRaw) and the kept block of a freshly opened device.
    bool ConfigureRawLocked();
    // Applies the block's line (termios and bit rate) to the device; false with the last error
    // and the old line restored when the device refuses it. forced: the device replaced the data
    // bits or parity (a pseudo-terminal).
    bool ApplyLineLocked(const DCB& dcb, bool& forced);
    // Sets DTR and RTS as the block's controls say (on unless disabled); a device without modem
    // lines ignores it.
    void SetModemLinesLocked(const DCB& dcb);
    BOOL Fail(DWORD code);
    BOOL FailErrno(int err);
    // TRUE while the port can be used; otherwise FALSE with 6 (closed) or the hang-up code.
    BOOL UsableLocked();
    // What a getter needs of the port: only that it is open, or also that it has not hung up.
    enum class Needs { Open, Usable };
    // A getter's prelude, then body() under the port lock: a null output fails with 87, a closed
    // port with 6, with Needs::Usable a hung-up one with the hang-up code.
    template <typename Out, typename Body> BOOL Report(Out* out, Needs needs, Body body);
    // The record's event object (null without one), so that an operation that ends at once can
    // signal it without a second handle look-up; marks earlier operations on the record as
    // superseded. The port keeps the object: valid while the caller holds m_mutex.
    Event* RecordEventLocked(OVERLAPPED* ov);
    // An operation that fails at once leaves its record's event unsignalled.
    BOOL FailUnsignalled(Event* event, DWORD code);
    // A cleared record for an operation that has to wait: a spare one when nobody refers to it
    // any more, so that a steady stream of writes the device takes in pieces does not allocate.
    OpPtr NewOpLocked(Kind kind);
    BOOL StartPendingLocked(std::unique_lock<std::mutex>& lock, const OpPtr& op);
    void CompleteLocked(const OpPtr& op, DWORD status);
    void CompleteAllLocked(DWORD status, bool reads, bool writes, bool waits);
    void HangUpLocked();
    // The rest of a write the line took in part, kept to go out ahead of every later write (the
    // rule in the class comment); false when the rest is larger than kOwedLimit or a rest is
    // owed already.
    bool KeepRestLocked(const unsigned char* rest, size_t n);
    // Writes what the port owes; true once nothing is owed (the later writes may go), false
    // while the line takes nothing or after a hang-up.
    bool DrainOwedLocked();
    // Waits, within the write time-outs' bound, for the owed rest to go out (Shutdown).
    void LetOwedRestOutLocked(std::unique_lock<std::mutex>& lock);
    // EV_TXEMPTY when nothing waits, nothing is owed and the device's queue is empty.
    void FireTxEmptyLocked();
    void PullLocked();
    void ServeReadsLocked();
    bool ReadDoneLocked(const Op& op) const;
    void ServeWritesLocked();
    void FireEventsLocked(DWORD events);
    void ServeWaitsLocked();
    void ExpireLocked();
    void WakeWorker();
    void StartWorkerLocked();
    void WorkerMain();
    // The worker's poll time-out: the nearest deadline of a pending read or write, -1 for none.
    long long PollTimeoutLocked() const;
    void Shutdown();

    // What every read and write touches comes first, in the order a write takes it, on as few
    // cache lines as can be (three, with the object's reference count ahead of it): a thread
    // serving hundreds of ports finds each port's object cold at its next command.
    std::mutex m_mutex;
    int m_fd;
    bool m_closed = false;
    bool m_hungUp = false;
    const bool m_overlapped;
    DWORD m_mask = 0;
    // The event of the record last seen by RecordEventLocked, with its handle.
    HANDLE m_recordEventHandle = nullptr;
    std::shared_ptr<Event> m_recordEvent;
    // Pending operations in the order they were started. Vectors keep their room once grown, so
    // queueing and finishing an operation does not allocate after the first few.
    std::vector<OpPtr> m_writes;
    std::vector<unsigned char> m_owed; // the rest of a started write the line has not taken yet
    std::vector<OpPtr> m_reads;
    std::vector<OpPtr> m_waits;
    const std::string m_path;

    std::condition_variable m_done; // any operation finished
    int m_wakeFd = -1;
    bool m_stopping = false;
    std::thread m_worker;

    DCB m_dcb{};               // the block as last set, for what termios cannot hold
    bool m_lineForced = false; // the device replaced data bits or parity (a pseudo-terminal)
    COMMTIMEOUTS m_timeouts{};
    DWORD m_history = 0; // masked events seen while no wait was pending
    DWORD m_errors = 0;  // CE_ bits since the last ClearCommError
    size_t m_inLimit = 16384;
    std::deque<unsigned char> m_in; // received, not yet handed to a read
    MarkDecoder m_decoder;

    // Records of finished operations, reused by NewOpLocked. Every reference to a record is taken
    // and dropped under m_mutex, so a record only the cache holds is free.
    std::vector<OpPtr> m_spareOps;
};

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

} // namespace lcwin
