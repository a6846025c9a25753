/*
 * Drives the far end of a simulated serial line. OpenPair sets up a raw slave and a non-blocking
 * master; ReadMaster and WriteMaster wait on the master with poll against a deadline, while
 * DrainMaster stops at the first empty read. Registration is separate from the pair: a symlink in
 * one folder per process, shared by the objects under a mutex, points COMn at the slave. HangUp
 * leaves that link and number in place, and Reopen uses the number to link the new slave.
 */
#include "platform/emulation/PseudoTerminal.h"

#include "platform/SerialPorts.h"
#include "platform/internal/Clock.h"
#include "platform/posix/SystemCall.h"
#include "platform/posix/TermiosSpeed.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace lcwin {

namespace {

// Allocated and not deleted, so the mutex still exists when RemoveDir runs at process exit;
// DirPath is kept the same way.
std::mutex& DirMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::string& DirPath() {
    static auto* path = new std::string;
    return *path;
}

void RemoveDir() {
    std::lock_guard<std::mutex> lock(DirMutex());
    if (!DirPath().empty())
        ::rmdir(DirPath().c_str()); // fails harmlessly while entries remain
}

// Counts up from 3 and takes no number back: two calls give 3 and 4, even if 3 is unregistered in
// between.
std::atomic<int>& NextNumber() {
    static std::atomic<int> next{3};
    return next;
}

} // namespace

std::string PseudoTerminal::PortDirectory() {
    std::lock_guard<std::mutex> lock(DirMutex());
    // The first caller creates the folder; a failed attempt leaves the path empty, so the next
    // call tries again.
    if (DirPath().empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/lc-ports-XXXXXX";
        // mkdtemp overwrites the X characters in place, so it needs a writable, zero-terminated
        // buffer.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data()))
            return std::string();
        DirPath() = buf.data();
        std::atexit(RemoveDir);
    }
    return DirPath();
}

int PseudoTerminal::NextFreePortNumber() {
    return NextNumber().fetch_add(1);
}

PseudoTerminal::PseudoTerminal() {
    OpenPair();
}

PseudoTerminal::~PseudoTerminal() {
    UnregisterComPort();
    ClosePair();
}

bool PseudoTerminal::OpenPair() {
    ClosePair();
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        m_error = errno;
        return false;
    }
    char name[128] = {};
    if (::grantpt(master) < 0 || ::unlockpt(master) < 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        m_error = errno;
        ::close(master);
        return false;
    }
    const int keeper =
        RetryOnEintr([&] { return ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); });
    if (keeper < 0) {
        m_error = errno;
        ::close(master);
        return false;
    }
    // Raw from the start, so that bytes written before the port is opened are not echoed back.
    termios t{};
    if (::tcgetattr(keeper, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(keeper, TCSANOW, &t);
    }
    // The read loops take EAGAIN as "nothing waiting"; on a blocking master DrainMaster would hang
    // once the queue is empty.
    const int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    // The descriptors are stored only after the steps that can fail the open, so a failure leaves
    // both at -1 and the errno in m_error.
    m_master = master;
    m_slaveKeeper = keeper;
    m_slavePath = name;
    m_error = 0;
    return true;
}

void PseudoTerminal::ClosePair() {
    if (m_master >= 0)
        ::close(m_master);
    if (m_slaveKeeper >= 0)
        ::close(m_slaveKeeper);
    m_master = -1;
    m_slaveKeeper = -1;
}

std::vector<unsigned char> PseudoTerminal::ReadMaster(size_t n, DWORD timeoutMs) {
    std::vector<unsigned char> out;
    if (m_master < 0)
        return out;
    const Deadline deadline = Deadline::AfterMs(timeoutMs);
    unsigned char buf[4096];
    while (out.size() < n) {
        // Never takes more than asked: for n = 5000, a full first read of 4096 bytes is followed
        // by one of at most 904, and later data stays queued.
        const ssize_t k = ::read(m_master, buf, std::min(sizeof buf, n - out.size()));
        if (k > 0) {
            out.insert(out.end(), buf, buf + k);
            continue;
        }
        if (k < 0 && errno == EINTR)
            continue;
        if (k == 0 || errno != EAGAIN)
            break;
        // The time is checked after a read has found nothing, so a time-out of 0 still collects
        // bytes already there.
        const long long left = deadline.RemainingMs();
        if (left == 0)
            break;
        pollfd p{m_master, POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (rc < 0 && errno != EINTR)
            break;
    }
    return out;
}

std::vector<unsigned char> PseudoTerminal::DrainMaster() {
    std::vector<unsigned char> out;
    if (m_master < 0)
        return out;
    unsigned char buf[4096];
    for (;;) {
        const ssize_t k = ::read(m_master, buf, sizeof buf);
        if (k > 0)
            out.insert(out.end(), buf, buf + k);
        else if (!(k < 0 && errno == EINTR))
            break;
    }
    return out;
}

bool PseudoTerminal::WriteMaster(const void* data, size_t size) {
    if (m_master < 0)
        return false;
    const auto* p = static_cast<const unsigned char*>(data);
    // One limit of 5 seconds covers the waits of the whole write, for a port that does not read
    // and lets its queue fill; bytes sent before a false return stay sent.
    const Deadline deadline = Deadline::AfterMs(5000);
    while (size > 0) {
        const ssize_t k = ::write(m_master, p, size);
        if (k > 0) {
            p += k;
            size -= static_cast<size_t>(k);
            continue;
        }
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0 && errno == EAGAIN && !deadline.Expired()) {
            // The wait is at least 1 ms: a 0 would spin, and a negative value would make poll wait
            // without limit.
            pollfd pf{m_master, POLLOUT, 0};
            ::poll(&pf, 1, static_cast<int>(std::max<long long>(deadline.RemainingMs(), 1)));
            continue;
        }
        return false;
    }
    return true;
}

void PseudoTerminal::HangUp() {
    ClosePair();
}

bool PseudoTerminal::Reopen() {
    // Saved first, because UnregisterComPort sets it to 0; the old link has to go, as the new
    // slave may have another path.
    const int number = m_number;
    UnregisterComPort();
    if (!OpenPair())
        return false;
    return number == 0 || RegisterAsComPort(number);
}

bool PseudoTerminal::RegisterAsComPort(int number) {
    if (m_slavePath.empty() || number <= 0)
        return false;
    // Called before the lock below is taken: PortDirectory locks the same mutex, which is not
    // recursive.
    const std::string dir = PortDirectory();
    if (dir.empty())
        return false;
    {
        std::lock_guard<std::mutex> lock(DirMutex());
        if (ComPortFolder() != dir)
            SetComPortFolder(dir);
    }
    UnregisterComPort();
    // An entry of that name is removed first, since symlink fails on an existing one; the last
    // object to register a number gets it.
    const std::string link = dir + "/COM" + std::to_string(number);
    ::unlink(link.c_str());
    if (::symlink(m_slavePath.c_str(), link.c_str()) < 0) {
        m_error = errno;
        return false;
    }
    m_number = number;
    return true;
}

void PseudoTerminal::UnregisterComPort() {
    if (m_number <= 0)
        return;
    const std::string link = PortDirectory() + "/COM" + std::to_string(m_number);
    ::unlink(link.c_str());
    m_number = 0;
}

bool PseudoTerminal::LineSettings(PtyLineSettings* s) const {
    if (m_slaveKeeper < 0 || !s)
        return false;
    termios t{};
    // Reads through the keeper descriptor, so the settings are available even while the port
    // itself is closed.
    if (::tcgetattr(m_slaveKeeper, &t) < 0)
        return false;
    s->baudRate = TtyBitRate(m_slaveKeeper);
    switch (t.c_cflag & CSIZE) {
    case CS5:
        s->dataBits = 5;
        break;
    case CS6:
        s->dataBits = 6;
        break;
    case CS7:
        s->dataBits = 7;
        break;
    default:
        s->dataBits = 8;
        break;
    }
    s->parityEnable = (t.c_cflag & PARENB) != 0;
    s->parityOdd = (t.c_cflag & PARODD) != 0;
    s->markSpace = (t.c_cflag & CMSPAR) != 0;
    s->twoStopBits = (t.c_cflag & CSTOPB) != 0;
    s->rtsCts = (t.c_cflag & CRTSCTS) != 0;
    s->xonOutput = (t.c_iflag & IXON) != 0;
    s->xonInput = (t.c_iflag & IXOFF) != 0;
    s->parityCheck = (t.c_iflag & INPCK) != 0;
    s->canonical = (t.c_lflag & ICANON) != 0;
    s->echo = (t.c_lflag & ECHO) != 0;
    s->iflag = t.c_iflag;
    s->oflag = t.c_oflag;
    s->cflag = t.c_cflag;
    s->lflag = t.c_lflag;
    return true;
}

} // namespace lcwin
