// Claims on COM names of the port folder. Beside the link COMn lies the note .COMn.owner (the
// claimer's process id, what it is, its device, one per line). The claimer holds a write lock
// on the note's open file (an open-file-description lock, which ends with the last descriptor of
// that open, so with the process however it ends); whoever finds the note unlocked may take it.
#include "platform/SerialPorts.h"

#include "platform/posix/SystemCall.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lcwin {

namespace {

// One claim of this process: the descriptor that holds the note's lock, and the folder it was
// made in (released there even if the process's folder has changed since).
struct HeldClaim {
    int fd;
    std::string folder;
};

std::mutex& ClaimsMutex() {
    static std::mutex* mutex = new std::mutex; // outlives every static destructor
    return *mutex;
}

std::map<int, HeldClaim>& Claims() {
    static auto* claims = new std::map<int, HeldClaim>;
    return *claims;
}

std::string NotePath(const std::string& folder, int port) {
    return folder + "/.COM" + std::to_string(port) + ".owner";
}

std::string LinkPath(const std::string& folder, int port) {
    return folder + "/COM" + std::to_string(port);
}

void CloseFd(int fd) {
    ::close(fd); // never retried: the descriptor is gone even when close reports EINTR
}

flock WholeFile(short type) {
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// Whether someone holds the note's lock now (asked without taking it).
bool HeldByOther(int fd) {
    flock lock = WholeFile(F_WRLCK);
    if (RetryOnEintr([&] { return ::fcntl(fd, F_OFD_GETLK, &lock); }) < 0)
        return false;
    return lock.l_type != F_UNLCK;
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[512];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = RetryOnEintr([&] { return ::pread(fd, buffer, sizeof buffer, offset); });
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        offset += n;
        if (text.size() > 16384)
            break;
    }
    return text;
}

ComPortClaim ParseNote(int port, const std::string& text) {
    ComPortClaim claim;
    claim.port = port;
    const size_t first = text.find('\n');
    claim.process = std::strtol(text.substr(0, first).c_str(), nullptr, 10);
    if (first == std::string::npos)
        return claim;
    const size_t second = text.find('\n', first + 1);
    claim.what = text.substr(first + 1, second == std::string::npos ? second : second - first - 1);
    if (second == std::string::npos)
        return claim;
    const size_t third = text.find('\n', second + 1);
    claim.device = text.substr(second + 1, third == std::string::npos ? third : third - second - 1);
    return claim;
}

bool WriteNote(int fd, const std::string& what, const std::string& device) {
    const std::string text = std::to_string(::getpid()) + "\n" + what + "\n" + device + "\n";
    if (RetryOnEintr([&] { return ::ftruncate(fd, 0); }) < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = RetryOnEintr([&] {
            return ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        });
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Locks the note of COMn for this process. Returns the descriptor holding the lock, or -1: with
// `holder` filled when another process holds it, else with `error` (errno).
int LockNote(const std::string& folder, int port, ComPortClaim& holder, int& error) {
    constexpr int kAttempts = 100;
    const std::string note = NotePath(folder, port);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd = RetryOnEintr(
            [&] { return ::open(note.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644); });
        if (fd < 0) {
            error = errno;
            return -1;
        }
        flock lock = WholeFile(F_WRLCK);
        if (RetryOnEintr([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); }) < 0) {
            const int lockError = errno;
            if (lockError == EAGAIN || lockError == EACCES) {
                holder = ParseNote(port, ReadAll(fd));
                CloseFd(fd);
                // A claimer that has locked the note but not yet written it.
                if (holder.process == 0 && attempt + 1 < kAttempts) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                return -1;
            }
            CloseFd(fd);
            error = lockError;
            return -1;
        }
        // A releaser may have removed the note between the open and the lock: then the lock is on
        // a file nobody else finds, and the claim starts again on the note that is there now.
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) == 0 && ::stat(note.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
            return fd;
        CloseFd(fd);
    }
    error = EAGAIN;
    return -1;
}

} // namespace

bool ClaimComPort(int port, const std::string& device, const std::string& what,
                  std::string& message, bool& refused) {
    refused = false;
    const std::string folder = ComPortFolder();
    const std::string name = "COM" + std::to_string(port);
    if (device.empty()) {
        message = "no device to serve " + name + " on";
        return false;
    }
    if (folder.empty() || folder[0] != '/' || port < 1)
        return MapComPort(port, device, message); // fails, with the reason
    std::lock_guard<std::mutex> lock(ClaimsMutex());
    auto held = Claims().find(port);
    if (held != Claims().end()) {
        if (!MapComPort(port, device, message))
            return false;
        WriteNote(held->second.fd, what, device);
        return true;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        message = "cannot create " + folder + ": " + ec.message();
        return false;
    }
    ComPortClaim holder;
    int error = 0;
    const int fd = LockNote(folder, port, holder, error);
    if (fd < 0) {
        if (holder.process != 0 || error == 0) {
            refused = true;
            message = name + " is already served by process " + std::to_string(holder.process) +
                      (holder.what.empty() ? "" : " (" + holder.what + ")") +
                      "; stop it or choose another --port";
        } else {
            message = "cannot claim " + name + ": " + NotePath(folder, port) + ": " +
                      std::error_code(error, std::generic_category()).message();
        }
        return false;
    }
    if (!MapComPort(port, device, message)) {
        ::unlink(NotePath(folder, port).c_str());
        CloseFd(fd);
        return false;
    }
    WriteNote(fd, what, device);
    Claims()[port] = HeldClaim{fd, folder};
    return true;
}

void ReleaseComPort(int port, const std::string& device) {
    std::lock_guard<std::mutex> lock(ClaimsMutex());
    auto held = Claims().find(port);
    const std::string folder = held != Claims().end() ? held->second.folder : ComPortFolder();
    if (folder.empty() || folder[0] != '/')
        return;
    std::error_code ec;
    const fs::path link = LinkPath(folder, port);
    if (fs::is_symlink(fs::symlink_status(link, ec)) &&
        fs::read_symlink(link, ec) == fs::absolute(device, ec) && !ec)
        ::unlink(link.c_str());
    if (held == Claims().end())
        return;
    // Removed while still locked, so that no one locks the old note after we let go of it.
    ::unlink(NotePath(folder, port).c_str());
    CloseFd(held->second.fd);
    Claims().erase(held);
}

std::vector<ComPortClaim> ListComPortClaims() {
    std::vector<ComPortClaim> claims;
    const std::string folder = ComPortFolder();
    if (folder.empty() || folder[0] != '/')
        return claims;
    std::error_code ec;
    std::map<int, ComPortClaim> byPort;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        // .COM<n>.owner
        if (file.rfind(".COM", 0) != 0 || file.size() <= 10 ||
            file.compare(file.size() - 6, 6, ".owner") != 0)
            continue;
        const std::string digits = file.substr(4, file.size() - 10);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
            digits.size() > 6)
            continue;
        const int port = std::atoi(digits.c_str());
        const int fd = RetryOnEintr(
            [&] { return ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
        if (fd < 0)
            continue;
        // This process's own claims count too: its lock is on another open of the note.
        if (HeldByOther(fd))
            byPort[port] = ParseNote(port, ReadAll(fd));
        CloseFd(fd);
    }
    for (auto& [port, claim] : byPort)
        claims.push_back(claim);
    return claims;
}

} // namespace lcwin
