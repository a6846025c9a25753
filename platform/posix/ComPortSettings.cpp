#include "platform/posix/ComPort.h"

#include "platform/PortMap.h"
#include "platform/posix/DcbTermios.h"
#include "platform/posix/SystemCall.h"
#include "platform/posix/TermiosSpeed.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

// The port's line settings (the device control block over the tty's termios record, through the
// pure translation of DcbTermios.h), its queue sizes and time-outs, and the default
// configuration.

namespace lcwin {

namespace {

int GetAttr(int fd, termios* t) {
    return RetryOnEintr([&] { return ::tcgetattr(fd, t); });
}

int SetAttr(int fd, const termios* t) {
    return RetryOnEintr([&] { return ::tcsetattr(fd, TCSANOW, t); });
}

} // namespace

bool ComPort::ConfigureRawLocked() {
    termios t{};
    if (GetAttr(m_fd, &t) < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    MakeRaw(t);
    if (SetAttr(m_fd, &t) < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    m_dcb = DcbForOpenedDevice(t);
    return true;
}

BOOL ComPort::DefaultConfig(const char* name, COMMCONFIG* config, DWORD* size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!config || *size < sizeof(COMMCONFIG)) {
        *size = sizeof(COMMCONFIG);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const CString path = ResolveComPortPath(name);
    struct stat st {};
    if (path.IsEmpty() || ::stat(path.GetString(), &st) < 0 || !S_ISCHR(st.st_mode)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::memset(config, 0, sizeof(COMMCONFIG));
    config->dwSize = sizeof(COMMCONFIG);
    config->wVersion = 1;
    config->dcb = DefaultDcb();
    *size = sizeof(COMMCONFIG);
    return TRUE;
}

BOOL ComPort::Setup(DWORD inQueue, DWORD /*outQueue*/) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!UsableLocked())
        return FALSE;
    m_inLimit = std::clamp<size_t>(inQueue, 16384, size_t{1} << 24);
    return TRUE;
}

BOOL ComPort::GetState(DCB* dcb) {
    return Report(dcb, Needs::Usable, [&] {
        termios t{};
        if (GetAttr(m_fd, &t) < 0)
            return FailErrno(errno);
        DWORD rate = TtyBitRate(m_fd);
        if (rate == 0)
            rate = RateFromCode(cfgetospeed(&t));
        *dcb = DcbFromTermios(t, m_dcb, rate, m_lineForced);
        return TRUE;
    });
}

BOOL ComPort::SetState(const DCB* dcb) {
    if (!dcb)
        return Fail(ERROR_INVALID_PARAMETER);
    const DCB& d = *dcb;
    if (!ValidDcb(d))
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!UsableLocked())
        return FALSE;
    bool forced = false;
    if (!ApplyLineLocked(d, forced))
        return FALSE; // last error set, the old line restored
    // The modem lines; a device without them (a pseudo-terminal) refuses, and the states are kept
    // with the handle all the same.
    SetModemLinesLocked(d);
    m_dcb = d;
    m_dcb.DCBlength = sizeof(DCB);
    m_dcb.fBinary = 1;
    m_lineForced = forced;
    return TRUE;
}

bool ComPort::ApplyLineLocked(const DCB& d, bool& forced) {
    termios t{};
    if (GetAttr(m_fd, &t) < 0)
        return FailErrno(errno);
    const termios old = t;
    const DWORD oldRate = TtyBitRate(m_fd);
    const bool custom = DcbIntoTermios(d, t);
    auto restore = [&] {
        SetAttr(m_fd, &old);
        if (oldRate != 0)
            SetTtyBitRate(m_fd, oldRate);
    };
    forced = false;
    if (SetAttr(m_fd, &t) < 0) {
        const int err = errno;
        // The C library reports a device that replaced the data bits or the parity enable (a
        // pseudo-terminal always does) as EINVAL although everything else was applied.
        termios applied{};
        forced = err == EINVAL && GetAttr(m_fd, &applied) == 0 && OnlyLineForced(t, applied);
        if (!forced) {
            restore();
            return FailErrno(err);
        }
    }
    if (custom && !SetTtyBitRate(m_fd, d.BaudRate)) {
        restore();
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // A device that cannot run the rate (or rounds it far off) refuses it.
    const DWORD actual = TtyBitRate(m_fd);
    const DWORD diff = actual > d.BaudRate ? actual - d.BaudRate : d.BaudRate - actual;
    if (actual == 0 || diff > d.BaudRate / 20) {
        restore();
        return Fail(ERROR_INVALID_PARAMETER);
    }
    termios applied{};
    if (GetAttr(m_fd, &applied) == 0)
        forced = forced || (applied.c_cflag & (CSIZE | PARENB)) != (t.c_cflag & (CSIZE | PARENB));
    return true;
}

BOOL ComPort::GetTimeouts(COMMTIMEOUTS* timeouts) {
    return Report(timeouts, Needs::Open, [&] {
        *timeouts = m_timeouts;
        return TRUE;
    });
}

BOOL ComPort::SetTimeouts(const COMMTIMEOUTS* timeouts) {
    if (!timeouts)
        return Fail(ERROR_INVALID_PARAMETER);
    const COMMTIMEOUTS& t = *timeouts;
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
        t.ReadTotalTimeoutConstant == MAXDWORD)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!UsableLocked())
        return FALSE;
    m_timeouts = t;
    return TRUE;
}

} // namespace lcwin
