/*
 * Reports when a COM port's line may have come or gone, and answers whether it is there now. One
 * background thread serves every watch: it polls duplicates of the open lines for hang-ups and
 * inotify for names appearing or vanishing in the port and device folders, then calls the watch's
 * callback. Watches share their entries with that thread under one mutex, and an eventfd makes it
 * rebuild its poll list after a change. The thread starts with the first watch and is joined with
 * the last. The wakeable wait at the end is independent of this and uses an eventfd of its own.
 */
#include "platform/ComLineWatch.h"

#include "platform/PortMap.h"
#include "platform/SerialPorts.h"
#include "platform/posix/ComPort.h"
#include "platform/posix/SystemCall.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lcwin {

namespace {

void CloseFd(int fd) {
    if (fd >= 0)
        ::close(fd); // not retried: Linux releases the descriptor even when close reports EINTR
}

// "/dev/ttyS0" gives "/dev", "/COM1" gives "/" and a bare "COM1" gives ".".
std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Shared by the watch object and the hub. The port and callback are set before the entry is added
// and stay fixed; the other fields change under the hub's m_mutex.
struct ComLineWatch::Entry {
    int port = 0;
    std::function<void()> changed;
    int fd = -1;         // a duplicate of the open line's descriptor; -1 when not watched
    std::string device;  // the device the open line was opened on
    bool hungUp = false; // the watching thread saw the open line hang up
    std::vector<std::string> names; // entry names in the watched folders that concern this port
};

namespace {

// The watching thread and what it watches; lives while any watch does.
class Hub {
public:
    static Hub& Get() {
        static Hub hub;
        return hub;
    }

    void Add(const std::shared_ptr<ComLineWatch::Entry>& entry) {
        std::lock_guard<std::mutex> life(m_life);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_entries.empty())
            StartLocked();
        m_entries.push_back(entry);
        // Comes after the start, which creates the inotify descriptor the folders are added to.
        WatchFoldersLocked(*entry);
        WakeLocked();
    }

    void Remove(const std::shared_ptr<ComLineWatch::Entry>& entry) {
        std::lock_guard<std::mutex> life(m_life); // a start waits for the end of the last thread
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), entry),
                            m_entries.end());
            CloseFd(entry->fd);
            entry->fd = -1;
            if (m_entries.empty()) {
                m_stop = true;
                // Taken out under the lock but joined after it is released: the thread needs
                // m_mutex to see m_stop, so joining with it held would never end.
                thread = std::move(m_thread);
            }
            WakeLocked();
        }
        if (thread.joinable())
            thread.join();
    }

    // Resolving and duplicating come before m_mutex is taken, so the port's own locks are never
    // nested inside it. With no open line on the device the descriptor is -1 and only folder names
    // are watched. A hang-up noted earlier is forgotten here.
    void Arm(const std::shared_ptr<ComLineWatch::Entry>& entry) {
        const std::string name = "COM" + std::to_string(entry->port);
        const CString resolved = ResolveComPortPath(name.c_str());
        const std::string device = resolved.IsEmpty() ? std::string() : resolved.GetString();
        const int fd = device.empty() ? -1 : ComPort::DuplicateOpenDescriptor(device);
        std::lock_guard<std::mutex> lock(m_mutex);
        CloseFd(entry->fd);
        entry->fd = fd;
        entry->device = device;
        entry->hungUp = false;
        WatchFoldersLocked(*entry);
        WakeLocked();
    }

    bool There(const ComLineWatch::Entry& entry) {
        const std::string name = "COM" + std::to_string(entry.port);
        const CString resolved = ResolveComPortPath(name.c_str());
        if (resolved.IsEmpty())
            return false;
        const std::string device = resolved.GetString();
        struct stat st {};
        if (::stat(device.c_str(), &st) < 0 || !S_ISCHR(st.st_mode))
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!entry.device.empty() && entry.device != device)
            return false; // the name leads to another device now
        if (entry.hungUp)
            return false;
        // No open line to ask, so the device node being present is enough.
        if (entry.fd < 0)
            return true;
        // No events are requested because poll reports hang-up, error and an invalid descriptor
        // regardless; the zero time-out makes this a plain look.
        pollfd p{entry.fd, 0, 0};
        if (RetryOnEintr([&] { return ::poll(&p, 1, 0); }) > 0 &&
            (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return false;
        return true;
    }

private:
    // Both descriptors outlive the thread and are reused by the next start, which keeps the folder
    // watches in m_folders valid.
    void StartLocked() {
        m_stop = false;
        if (m_wakeFd < 0)
            m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_notifyFd < 0)
            m_notifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        m_thread = std::thread([this] { Main(); });
    }

    void WakeLocked() {
        if (m_wakeFd >= 0) {
            const uint64_t one = 1;
            (void)!::write(m_wakeFd, &one, sizeof one);
        }
    }

    void WatchFolder(const std::string& folder) {
        if (m_notifyFd < 0 || folder.empty())
            return;
        if (m_folders.count(folder))
            return;
        const int wd =
            ::inotify_add_watch(m_notifyFd, folder.c_str(),
                                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB);
        // Recorded only on success, so a folder that does not exist yet is tried again by the next
        // add or arm.
        if (wd >= 0)
            m_folders[folder] = wd;
    }

    // The port folder's link and the device node, by folder and name.
    void WatchFoldersLocked(ComLineWatch::Entry& entry) {
        const std::string link = "COM" + std::to_string(entry.port);
        entry.names = {link};
        const std::string folder = ComPortFolder();
        if (!folder.empty())
            WatchFolder(folder);
        const CString resolved = ResolveComPortPath(link.c_str());
        std::string device = resolved.IsEmpty() ? entry.device : resolved.GetString();
        // The device the line was opened on wins over what the name leads to now. Armed on
        // "/dev/ttyUSB0", port 3 watches "/dev" and has the names "COM3" and "ttyUSB0".
        if (!entry.device.empty())
            device = entry.device;
        if (!device.empty()) {
            WatchFolder(Folder(device));
            entry.names.push_back(BaseName(device));
        }
        // Real adapters appear in /dev under names not known beforehand.
        WatchFolder("/dev");
    }

    void Main() {
        std::vector<pollfd> fds;
        std::vector<std::shared_ptr<ComLineWatch::Entry>> watched;
        for (;;) {
            fds.clear();
            watched.clear();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop)
                    return;
                // Slots 0 and 1 are fixed, so watched[i] belongs to fds[i + 2]. A descriptor of -1
                // is ignored by poll.
                fds.push_back({m_wakeFd, POLLIN, 0});
                fds.push_back({m_notifyFd, POLLIN, 0});
                for (const auto& entry : m_entries)
                    if (entry->fd >= 0) {
                        fds.push_back({entry->fd, 0, 0}); // hang-up and error only
                        watched.push_back(entry);
                    }
            }
            // Waits without m_mutex, so watches can be added, armed or removed meanwhile; the
            // shared pointers in watched keep their entries alive.
            const int n = ::poll(fds.data(), fds.size(), -1);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            std::vector<std::string> names;
            if (fds[0].revents & POLLIN) {
                uint64_t count = 0;
                (void)!::read(m_wakeFd, &count, sizeof count);
            }
            if (fds[1].revents & POLLIN) {
                alignas(inotify_event) char buffer[4096];
                for (;;) {
                    const ssize_t got = ::read(m_notifyFd, buffer, sizeof buffer);
                    if (got <= 0)
                        break;
                    // Records vary in length: the 16-byte header is followed by len bytes of
                    // padded name, so a record with len 16 advances by 32.
                    for (ssize_t at = 0; at < got;) {
                        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                        if (event->len)
                            names.emplace_back(event->name);
                        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    }
                }
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t i = 0; i < watched.size(); ++i) {
                auto& entry = watched[i];
                if (!(fds[i + 2].revents & (POLLHUP | POLLERR | POLLNVAL)))
                    continue;
                // The entry may have been removed or armed with another descriptor during the
                // poll; the result is then stale and is dropped.
                if (std::find(m_entries.begin(), m_entries.end(), entry) == m_entries.end() ||
                    entry->fd != fds[i + 2].fd)
                    continue;
                // Told once: the descriptor would report the hang-up on every poll.
                CloseFd(entry->fd);
                entry->fd = -1;
                entry->hungUp = true;
                // Runs on the watching thread with m_mutex held. The callback must not create,
                // destroy, arm or query a watch, since each of those takes the same mutex.
                entry->changed();
            }
            if (names.empty())
                continue;
            for (const auto& entry : m_entries) {
                // Any name starting with "tty" concerns every port, as an adapter may return under
                // a new one: "ttyUSB1" also notifies a watch that knows only "ttyUSB0". However
                // many names match, this loop calls an entry once per pass.
                bool concerns = false;
                for (const std::string& name : names)
                    concerns = concerns ||
                               std::find(entry->names.begin(), entry->names.end(), name) !=
                                   entry->names.end() ||
                               name.rfind("tty", 0) == 0;
                if (concerns)
                    entry->changed();
            }
        }
    }

    std::mutex m_life; // starting and ending the thread; taken before m_mutex
    std::mutex m_mutex;
    std::vector<std::shared_ptr<ComLineWatch::Entry>> m_entries;
    std::map<std::string, int> m_folders;
    std::thread m_thread;
    bool m_stop = false;
    int m_wakeFd = -1;
    int m_notifyFd = -1;
};

} // namespace

ComLineWatch::ComLineWatch(int port, std::function<void()> changed)
    : m_entry(std::make_shared<Entry>()) {
    m_entry->port = port;
    m_entry->changed = std::move(changed);
    // The callback may run on the watching thread before this constructor returns.
    Hub::Get().Add(m_entry);
}

ComLineWatch::~ComLineWatch() {
    // Callbacks run under m_mutex and only for listed entries, so none is running or can follow
    // for this watch once this returns.
    Hub::Get().Remove(m_entry);
}

void ComLineWatch::WatchOpenLine() {
    Hub::Get().Arm(m_entry);
}

bool ComLineWatch::LineThere() const {
    return Hub::Get().There(*m_entry);
}

WakeableWait::WakeableWait() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeableWait::~WakeableWait() {
    CloseFd(m_fd);
}

// True only when Wake was called; a time-out, a signal or input on the extra descriptor alone
// gives false.
bool WakeableWait::Wait(long long timeoutMs, int extraDescriptor) {
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {extraDescriptor, POLLIN, 0}};
    const nfds_t count = extraDescriptor >= 0 ? 2 : 1;
    // Negative waits without limit. Longer times are cut to 2^30 ms, about 12 days, to fit poll's
    // int, so 5000000000 becomes 1073741824.
    const int timeout = timeoutMs < 0 ? -1 : static_cast<int>(std::min(timeoutMs, 1LL << 30));
    const int n = ::poll(fds, count, timeout); // an interrupted wait ends early: callers loop
    if (n <= 0 || !(fds[0].revents & POLLIN))
        return false;
    // Reading resets the counter: three wakes before a wait end just that one wait, and a wake
    // that comes before the wait is not lost.
    uint64_t value = 0;
    (void)!::read(m_fd, &value, sizeof value);
    return true;
}

void WakeableWait::Wake() {
    const uint64_t one = 1;
    (void)!::write(m_fd, &one, sizeof one);
}

} // namespace lcwin
