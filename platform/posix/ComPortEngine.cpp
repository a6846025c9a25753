/*
 * Carries each pending operation from its start to its result. An operation joins its queue under
 * the port lock; the worker polls, moves bytes in or out, and completion removes the record, fills
 * in the result and signals it. Input passes through the decoder into the port's own queue, from
 * which waiting reads are served in order before events are raised. Output sends the owed rest
 * first, then the waiting writes in order. Functions ending in Locked need m_mutex held, and the
 * worker lets go of it only while it sits in poll.
 */
#include "platform/posix/ComPort.h"

#include "platform/internal/Clock.h"
#include "platform/internal/Sync.h"
#include "platform/internal/WireTraceInternal.h"
#include "platform/posix/SystemCall.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The engine of a port's pending operations: the records of reads, writes and event waits that
// could not finish at once, the worker thread that polls the descriptor and finishes them, and
// the hang-up that ends them all.

namespace lcwin {

// Adds one to the eventfd counter, which stays readable until the worker reads it. A wake-up sent
// while the worker is busy is therefore not lost: its next poll returns at once and it looks at
// the queues again.
void ComPort::WakeWorker() {
    if (m_wakeFd < 0)
        return;
    // An eventfd takes writes of eight bytes, hence the fixed-width type.
    const std::uint64_t one = 1;
    RetryOnEintr([&] { return ::write(m_wakeFd, &one, sizeof one); });
    // EAGAIN means the counter is already non-zero: the worker wakes anyway.
}

// The thread is created on first need and then reused. It begins by taking m_mutex, so it sees
// nothing of the port until the caller releases the lock.
void ComPort::StartWorkerLocked() {
    if (!m_worker.joinable())
        m_worker = std::thread(&ComPort::WorkerMain, this);
}

ComPort::OpPtr ComPort::NewOpLocked(Kind kind) {
    for (const OpPtr& spare : m_spareOps) {
        // A count of one means only the cache still refers to the record. A finished operation
        // that a synchronous caller has yet to read counts higher and is passed over.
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

// Queues the operation and wakes the worker, which must rebuild its poll set to notice it. An
// overlapped port returns FALSE with ERROR_IO_PENDING; a synchronous one sleeps here until the
// operation is finished.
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
    // The wait releases m_mutex, without which the worker could not finish the operation. The
    // caller's reference keeps the record alive after completion has taken it off its queue.
    m_done.wait(lock, [&] { return op->finished; });
    if (op->status != ERROR_SUCCESS)
        return Fail(op->status);
    return TRUE;
}

// The one place where an operation ends. Pass a separate OpPtr, not a reference to an element of
// the queue, because the erase below shifts or destroys those elements.
void ComPort::CompleteLocked(const OpPtr& op, DWORD status) {
    std::vector<OpPtr>& list =
        op->kind == Kind::Read ? m_reads : (op->kind == Kind::Write ? m_writes : m_waits);
    list.erase(std::remove(list.begin(), list.end(), op), list.end());
    op->finished = true;
    op->status = status;
    if (op->kind == Kind::Wait && status == ERROR_SUCCESS && op->events)
        *op->events = op->bits;
    // Status and byte count are stored before the event is signalled, so a thread woken by the
    // event finds the result in place. InternalHigh is filled on failure too, and so shows a
    // partial transfer.
    if (op->ov) {
        op->ov->Internal = status;
        op->ov->InternalHigh = op->done;
        if (op->ov->hEvent)
            SetEvent(op->ov->hEvent);
    }
    // Different threads wait on this one condition for different things, so all are woken and each
    // checks its own.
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
    // Set before anything else so that a repeated call returns at once and the hang-up is handled
    // only once.
    m_hungUp = true;
    m_owed.clear();
    m_done.notify_all(); // a close waiting for the owed rest goes on
    ServeReadsLocked();  // what had arrived before still goes to the waiting reads
    CompleteAllLocked(kHangUpError, true, true, true);
}

// Reads the device until it has nothing more or the port's queue reaches its limit. With 14000 of
// 16384 bytes queued, the next read asks for 2384 rather than 4096, leaving the remainder in the
// kernel.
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
            // Decoding can consume bytes without queueing any, so EV_RXCHAR depends on growth of
            // the queue and not on the read count. Only the newly added bytes are searched for the
            // event character.
            if (m_in.size() > before) {
                events |= EV_RXCHAR;
                const auto flag = static_cast<unsigned char>(m_dcb.EvtChar);
                if (std::find(m_in.begin() + static_cast<std::ptrdiff_t>(before), m_in.end(),
                              flag) != m_in.end())
                    events |= EV_RXFLAG;
            }
            continue;
        }
        // Bytes and events gathered in this call are delivered before the hang-up, so a waiting
        // operation they satisfy ends with success instead of the hang-up error.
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

// Hands queued bytes to reads in the order they were started. With 12 bytes queued and reads of 10
// and 5 waiting, the first completes and the second holds 2 and stays at the front.
void ComPort::ServeReadsLocked() {
    while (!m_reads.empty() && !m_in.empty()) {
        OpPtr op = m_reads.front();
        const size_t n = std::min<size_t>(op->size - op->done, m_in.size());
        std::copy_n(m_in.begin(), n, op->in + op->done);
        m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(n));
        TraceWire(m_path.c_str(), WireDirection::In, op->in + op->done, n);
        op->done += static_cast<DWORD>(n);
        // Each portion restarts the interval time-out, which therefore measures silence since the
        // last bytes.
        if (op->interval)
            op->gap = Deadline::AfterMs(op->interval);
        if (!ReadDoneLocked(*op))
            break;
        CompleteLocked(op, ERROR_SUCCESS);
    }
}

// ---- output ----

// A write the line has started on is never cut: what the line did not take of it is kept and goes
// out ahead of every later write, and the write counts as done whole. Only a write that has not
// started by its deadline ends short, with nothing of it sent.
bool ComPort::KeepRestLocked(const unsigned char* rest, size_t n) {
    if (n > kOwedLimit || !m_owed.empty())
        return false;
    // The bytes are copied because the write is reported done right away, after which its caller
    // may reuse the buffer.
    m_owed.assign(rest, rest + n);
    StartWorkerLocked();
    WakeWorker();
    return true;
}

// If 100 bytes are owed and the line takes 60, the other 40 stay at the front and are tried again;
// EAGAIN then leaves them for the next POLLOUT.
bool ComPort::DrainOwedLocked() {
    while (!m_owed.empty() && !m_hungUp) {
        const ssize_t k = RetryOnEintr([&] { return ::write(m_fd, m_owed.data(), m_owed.size()); });
        if (k < 0) {
            const int err = errno;
            if (err == EAGAIN)
                return false; // the line takes nothing for now
            if (err == EIO) {
                HangUpLocked();
                return false;
            }
            // Dropping the rest lets the later writes be tried, and they report the device's error
            // themselves.
            m_owed.clear(); // a device that refuses every write; nothing of it can go out
            break;
        }
        TraceWire(m_path.c_str(), WireDirection::Out, m_owed.data(), static_cast<size_t>(k));
        m_owed.erase(m_owed.begin(), m_owed.begin() + k);
    }
    if (m_hungUp)
        return false;
    m_done.notify_all(); // a closing handle may wait for the rest
    return true;
}

// Every round drains the owed rest before it touches the next write, which keeps the byte order. A
// write of size zero skips the system call and completes when its turn comes.
void ComPort::ServeWritesLocked() {
    // The line empties when the last write, or a kept rest, has gone.
    bool completed = !m_owed.empty();
    while (!m_hungUp && DrainOwedLocked() && !m_writes.empty()) {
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
        if (op->done < op->size) {
            // For a 10000-byte write of which 5000 are taken, the rest exceeds kOwedLimit and the
            // write stays at the front. Once 2000 more have gone, the remaining 3000 are kept and
            // the write completes as 10000.
            if (k == 0 || !KeepRestLocked(op->out + op->done, op->size - op->done))
                break;
            op->done = op->size;
        }
        CompleteLocked(op, ERROR_SUCCESS);
        completed = true;
    }
    if (completed && m_writes.empty())
        FireTxEmptyLocked();
}

void ComPort::FireTxEmptyLocked() {
    if (!(m_mask & EV_TXEMPTY) || !m_owed.empty())
        return;
    // TIOCOUTQ gives the bytes still in the device's output queue, so the event is held back while
    // any remain there.
    int queued = 0;
    if (Ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued == 0)
        FireEventsLocked(EV_TXEMPTY);
}

// ---- events ----

void ComPort::FireEventsLocked(DWORD events) {
    // Events outside the mask are dropped here; the others collect until a wait takes them.
    m_history |= events & m_mask;
    ServeWaitsLocked();
}

void ComPort::ServeWaitsLocked() {
    if (m_waits.empty() || !(m_history & m_mask))
        return;
    // The oldest wait receives all collected bits in one result, and the history is cleared, so a
    // second wait stays pending until something new happens.
    OpPtr op = m_waits.front();
    op->bits = m_history & m_mask;
    m_history = 0;
    CompleteLocked(op, ERROR_SUCCESS);
}

// A time-out completes with success and a possibly short count. The index stands still after a
// completion, because the erase has moved the next operation into the same place.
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

long long ComPort::PollTimeoutLocked() const {
    // The result stays -1, an endless poll, unless some deadline is running. With 500 ms left in
    // total and 20 ms of gap, it is 20. The gap counts only after a first byte, matching
    // ExpireLocked; if the two differed, poll could return at once over and over.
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
    return timeout;
}

void ComPort::WorkerMain() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        pollfd fds[2] = {};
        fds[0].fd = m_wakeFd;
        fds[0].events = POLLIN;
        nfds_t count = 1;
        const bool busy =
            !m_reads.empty() || !m_writes.empty() || !m_waits.empty() || !m_owed.empty();
        // After a hang-up the device is left out, since poll would report POLLHUP immediately each
        // time.
        if (busy && !m_hungUp) {
            short events = 0;
            const bool wantInput =
                !m_reads.empty() || (!m_waits.empty() && (m_mask & kInputEvents));
            // With the queue full, asking for POLLIN would wake the worker for bytes it has no
            // room to take.
            if (wantInput && m_in.size() < m_inLimit)
                events |= POLLIN;
            if (!m_writes.empty() || !m_owed.empty())
                events |= POLLOUT;
            fds[1].fd = m_fd;
            fds[1].events = events; // hang-ups are reported even with no events asked for
            count = 2;
        }
        const long long timeout = PollTimeoutLocked();
        lock.unlock();
        // The lock is free here, so callers can queue operations meanwhile. They take effect
        // through the wake-up descriptor, as this poll set is already fixed. The clamp keeps a
        // long deadline within poll's int, and -1 passes unchanged.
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
            // Reading resets the counter to zero; otherwise every later poll would return at once.
            RetryOnEintr([&] { return ::read(m_wakeFd, &value, sizeof value); });
        }
        if (count == 2 && fds[1].revents) {
            const short re = fds[1].revents;
            // Input is pulled before the hang-up is handled below, so that the last bytes still
            // reach waiting reads.
            if (re & (POLLIN | POLLHUP | POLLERR))
                PullLocked();
            if ((re & POLLOUT) && !m_hungUp)
                ServeWritesLocked();
            if (re & (POLLHUP | POLLERR | POLLNVAL))
                HangUpLocked();
        }
        // Runs after the transfers, so data that arrived in this round counts before a deadline
        // ends the operation.
        ExpireLocked();
    }
}

} // namespace lcwin
