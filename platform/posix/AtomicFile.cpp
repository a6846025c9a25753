#include "platform/internal/AtomicFile.h"
#include "platform/posix/SystemCall.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lcwin {

namespace {

// File systems stamp files from the coarse wall clock; the start is read from the same clock so
// a temporary made after it never looks older.
timespec WallClockNow() {
    timespec now{};
#ifdef CLOCK_REALTIME_COARSE
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
#else
    ::clock_gettime(CLOCK_REALTIME, &now);
#endif
    return now;
}

// When this process started (the layer is loaded at the start).
const timespec kProcessStart = WallClockNow();

std::string Reason(const char* what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
    return RetryOnEintr([&] { return ::open(path, flags, mode); });
}

bool WriteAll(int fd, const char* data, size_t size, int& error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SyncRetrying(int fd, int& error) {
    if (RetryOnEintr([&] { return ::fsync(fd); }) == 0)
        return true;
    error = errno;
    return false;
}

// A close that fails after the data was flushed still counts: the flush is what made it durable.
// EINTR is never retried (the descriptor is gone either way).
int CloseReporting(int fd) {
    return ::close(fd) < 0 && errno != EINTR ? errno : 0;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates a temporary file beside `path` that no other writer uses: the name carries the
// process, a number counted up in this process and, should a file of that name be left over
// from a killed writer, a further try; O_EXCL makes sure the file is new. Two writers of the
// same target (two threads, two objects, two processes) never write into one temporary file, so
// a rename never puts another writer's half-written text in place.
int CreateTemporary(const std::string& path, std::string& temporary, int& error) {
    static std::atomic<unsigned long> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1));
        const int fd = OpenRetrying(temporary.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            error = errno;
            return -1;
        }
    }
    error = EEXIST;
    return -1;
}

// Flushes the folder's entries. A file system that cannot flush folders says so with EINVAL or
// ENOTSUP; its renames are as durable as it makes them.
bool SyncFolder(const std::string& folder, std::string& error) {
    const int dir = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir < 0) {
        error = Reason("cannot open the folder", folder, errno);
        return false;
    }
    int failure = 0;
    const bool synced = SyncRetrying(dir, failure);
    ::close(dir);
    if (synced || failure == EINVAL || failure == ENOTSUP || failure == EOPNOTSUPP)
        return true;
    error = Reason("cannot flush the folder", folder, failure);
    return false;
}

// What a path that is not a regular file is, for the reason given to the operator.
const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "not a regular file";
}

std::string NotRegularReason(const std::string& path, const struct stat& st) {
    std::string kind = KindOf(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (::stat(path.c_str(), &target) != 0)
            kind += " that leads nowhere";
        else
            kind +=
                std::string(" to ") + (S_ISREG(target.st_mode) ? "a file" : KindOf(target.st_mode));
    }
    return path + " is " + kind + ", not a regular file";
}

std::string TooLargeReason(const std::string& path, size_t maxBytes) {
    return path + " is larger than " + std::to_string(maxBytes) + " bytes";
}

// "20261226T001901Z", the time of day in UTC.
std::string UtcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The first of "<path>.bad-<stamp>", "<path>.bad-<stamp>-2", ... that nothing has.
std::string FreeAsideName(const std::string& path) {
    const std::string base = path + ".bad-" + UtcStamp();
    std::string name = base;
    for (int n = 2; Exists(name) && n < 10000; ++n)
        name = base + "-" + std::to_string(n);
    return name;
}

// The process number of a temporary of `base` ("<base>.tmp-<pid>" or "<base>.tmp-<pid>-<n>");
// 0 when the name is not of that pattern.
long TemporaryProcess(const std::string& name, const std::string& base) {
    const std::string prefix = base + ".tmp-";
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    size_t at = prefix.size();
    long pid = 0;
    const size_t digits = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - digits < 10)
        pid = pid * 10 + (name[at++] - '0');
    if (at == digits || pid <= 0)
        return 0;
    if (at == name.size())
        return pid;
    if (name[at++] != '-' || at == name.size())
        return 0;
    for (; at < name.size(); ++at)
        if (name[at] < '0' || name[at] > '9')
            return 0;
    return pid;
}

bool ProcessRunning(long pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool OlderThanStart(const struct stat& st) {
    return st.st_mtim.tv_sec < kProcessStart.tv_sec || (st.st_mtim.tv_sec == kProcessStart.tv_sec &&
                                                        st.st_mtim.tv_nsec < kProcessStart.tv_nsec);
}

} // namespace

bool ReplaceFileAtomically(const std::string& path, const std::string& contents,
                           std::string& error) {
    std::string temporary;
    int openError = 0;
    const int fd = CreateTemporary(path, temporary, openError);
    if (fd < 0) {
        error = Reason("cannot create", temporary, openError);
        return false;
    }
    int failure = 0;
    const bool written =
        WriteAll(fd, contents.data(), contents.size(), failure) && SyncRetrying(fd, failure);
    const int closeError = CloseReporting(fd);
    if (!written || closeError) {
        error = Reason("cannot write", temporary, written ? closeError : failure);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) < 0) {
        error = Reason("cannot rename over", path, errno);
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename is an entry of the folder: flush the folder as well.
    return SyncFolder(FolderOf(path), error);
}

FileReadResult ReadRegularFile(const std::string& path, size_t maxBytes, std::string& contents,
                               std::string& error) {
    contents.clear();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return FileReadResult::Missing;
        error = Reason("cannot look at", path, errno);
        return FileReadResult::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        error = NotRegularReason(path, st);
        return FileReadResult::NotRegular;
    }
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        error = TooLargeReason(path, maxBytes);
        return FileReadResult::TooLarge;
    }
    // Whatever replaced the file since the look above is caught here: O_NOFOLLOW refuses a link,
    // O_NONBLOCK keeps a FIFO from waiting for a writer, fstat sees what was opened.
    const int fd =
        OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) {
        const int failure = errno;
        if (failure == ENOENT)
            return FileReadResult::Missing;
        error = Reason("cannot open", path, failure);
        return failure == ELOOP ? FileReadResult::NotRegular : FileReadResult::Failed;
    }
    if (::fstat(fd, &st) != 0) {
        error = Reason("cannot look at", path, errno);
        ::close(fd);
        return FileReadResult::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        error = NotRegularReason(path, st);
        ::close(fd);
        return FileReadResult::NotRegular;
    }
    // Read in pieces up to one byte past the cap: a file that grows meanwhile is caught without
    // trusting its size.
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = RetryOnEintr([&] { return ::read(fd, buffer, sizeof buffer); });
        if (n < 0) {
            error = Reason("cannot read", path, errno);
            ::close(fd);
            contents.clear();
            return FileReadResult::Failed;
        }
        if (n == 0)
            break;
        if (contents.size() + static_cast<size_t>(n) > maxBytes) {
            error = TooLargeReason(path, maxBytes);
            ::close(fd);
            contents.clear();
            return FileReadResult::TooLarge;
        }
        contents.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return FileReadResult::Read;
}

bool ProbeFolderWritable(const std::string& path, std::string& error) {
    std::string temporary;
    int failure = 0;
    const int fd = CreateTemporary(path, temporary, failure);
    if (fd < 0) {
        error = Reason("cannot create a file in the folder of", path, failure);
        return false;
    }
    const bool written = WriteAll(fd, "\n", 1, failure) && SyncRetrying(fd, failure);
    const int closeError = CloseReporting(fd);
    const bool removed = ::unlink(temporary.c_str()) == 0;
    const int removeError = errno;
    if (!written || closeError) {
        error = Reason("cannot write", temporary, written ? closeError : failure);
        return false;
    }
    if (!removed) {
        error = Reason("cannot remove", temporary, removeError);
        return false;
    }
    return true;
}

std::vector<std::string> RemoveStaleTemporaries(const std::string& path,
                                                std::vector<std::string>& failures) {
    std::vector<std::string> removed;
    const std::string folder = FolderOf(path);
    const std::string base = BaseOf(path);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        failures.push_back(Reason("cannot list", folder, errno));
        return removed;
    }
    const long self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const long pid = TemporaryProcess(name, base);
        if (pid == 0)
            continue;
        const std::string full = (folder == "." ? std::string() : folder) + name;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const bool stale = OlderThanStart(st) || (pid != self && !ProcessRunning(pid));
        if (!stale)
            continue;
        if (::unlink(full.c_str()) == 0)
            removed.push_back(full);
        else if (errno != ENOENT)
            failures.push_back(Reason("cannot remove", full, errno));
    }
    ::closedir(dir);
    return removed;
}

std::string MoveAside(const std::string& path, std::string& error) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string aside = FreeAsideName(path);
        // link + unlink never replaces a file that appeared under the new name meanwhile; a file
        // system without links takes a plain rename to the name just found free.
        if (::link(path.c_str(), aside.c_str()) == 0) {
            if (::unlink(path.c_str()) != 0) {
                error = Reason("cannot remove", path, errno);
                ::unlink(aside.c_str());
                return std::string();
            }
        } else if (errno == EEXIST) {
            continue;
        } else if (::rename(path.c_str(), aside.c_str()) != 0) {
            error = Reason("cannot rename", path, errno);
            return std::string();
        }
        std::string ignored;
        SyncFolder(FolderOf(path), ignored);
        return aside;
    }
    error = "cannot find a free name beside " + path;
    return std::string();
}

std::string CopyAside(const std::string& path, const std::string& contents, std::string& error) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string aside = FreeAsideName(path);
        const int fd =
            OpenRetrying(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            error = Reason("cannot create", aside, errno);
            return std::string();
        }
        int failure = 0;
        const bool written =
            WriteAll(fd, contents.data(), contents.size(), failure) && SyncRetrying(fd, failure);
        const int closeError = CloseReporting(fd);
        if (!written || closeError) {
            error = Reason("cannot write", aside, written ? closeError : failure);
            ::unlink(aside.c_str());
            return std::string();
        }
        std::string ignored;
        SyncFolder(FolderOf(path), ignored);
        return aside;
    }
    error = "cannot find a free name beside " + path;
    return std::string();
}

} // namespace lcwin
