/*
 * Controls and reports the state of the line around the data transfers. Each call takes the port
 * lock and works directly on the descriptor, using the engine's functions to finish pending
 * operations or pull in received bytes. Queue counts combine what the kernel holds with what the
 * port itself holds, and a purge has to clear both places.
 */
#include "platform/posix/ComPort.h"

#include "platform/posix/SystemCall.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>

// The port's event mask, its line errors and queue counts, purging, the break state and the
// modem lines.

namespace lcwin {

BOOL ComPort::SetMask(DWORD mask) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!UsableLocked())
        return FALSE;
    m_mask = mask;
    // Events collected under the old mask are forgotten, so a later wait reports only what happens
    // from now on.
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
    // Needs only an open port, so the mask can still be read after a hang-up.
    return Report(mask, Needs::Open, [&] {
        *mask = m_mask;
        return TRUE;
    });
}

BOOL ComPort::ClearError(DWORD* errors, COMSTAT* status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return Fail(ERROR_INVALID_HANDLE);
    // Pulling first decodes line errors still sitting in the device's input, so that they are part
    // of this report. It can also discover a hang-up, which is why that is checked afterwards.
    PullLocked();
    if (m_hungUp)
        return Fail(kHangUpError);
    if (errors)
        *errors = m_errors;
    // Reported or not, the errors are cleared, so a call with a null errors pointer discards them.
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
        // A write whose rest is owed has already left m_writes, so nothing is counted twice. With
        // 200 bytes in the device and a 1000-byte write that is 400 along, cbOutQue is 800.
        for (const OpPtr& op : m_writes)
            status->cbOutQue += op->size - op->done;
        status->cbOutQue += static_cast<DWORD>(m_owed.size());
    }
    return TRUE;
}

BOOL ComPort::Purge(DWORD flags) {
    if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!UsableLocked())
        return FALSE;
    // Aborted operations end with ERROR_OPERATION_ABORTED and keep their byte count; event waits
    // are left alone. The clear flags alone do not end pending operations.
    CompleteAllLocked(ERROR_OPERATION_ABORTED, (flags & PURGE_RXABORT) != 0,
                      (flags & PURGE_TXABORT) != 0, false);
    if (flags & PURGE_TXCLEAR) {
        // Only a purge the port's user asks for throws away output; the port itself never does.
        m_owed.clear();
        if (::tcflush(m_fd, TCOFLUSH) < 0)
            return FailErrno(errno);
    }
    if (flags & PURGE_RXCLEAR) {
        m_in.clear();
        // The flush may remove the remainder of a sequence the decoder has begun, so it starts
        // afresh instead of joining old bytes to new ones.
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
    // The break condition lasts until a second call with false ends it; there is no timer.
    if (Ioctl(m_fd, on ? TIOCSBRK : TIOCCBRK, nullptr) < 0)
        return FailErrno(errno);
    return TRUE;
}

// TIOCMBIS and TIOCMBIC change only the bits they are given, so setting one line leaves the other
// as it was. Any control value except the disabled one, handshake included, raises the line.
void ComPort::SetModemLinesLocked(const DCB& d) {
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    Ioctl(m_fd, d.fDtrControl == DTR_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &dtr);
    Ioctl(m_fd, d.fRtsControl == RTS_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &rts);
}

BOOL ComPort::ModemStatus(DWORD* status) {
    return Report(status, Needs::Usable, [&] {
        int lines = 0;
        // TIOCMGET returns output lines such as DTR and RTS as well; only the four input lines are
        // translated. CTS and carrier together give MS_CTS_ON | MS_RLSD_ON.
        if (Ioctl(m_fd, TIOCMGET, &lines) < 0)
            return FailErrno(errno);
        *status = ((lines & TIOCM_CTS) ? MS_CTS_ON : 0) | ((lines & TIOCM_DSR) ? MS_DSR_ON : 0) |
                  ((lines & TIOCM_RNG) ? MS_RING_ON : 0) | ((lines & TIOCM_CAR) ? MS_RLSD_ON : 0);
        return TRUE;
    });
}

} // namespace lcwin
