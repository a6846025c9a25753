#include "platform/internal/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace lcwin {

namespace {

std::string Reason(const char* what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::open(path, flags, mode);
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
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
    for (;;) {
        if (::fsync(fd) == 0)
            return true;
        if (errno != EINTR) {
            error = errno;
            return false;
        }
    }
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
        const int fd =
            OpenRetrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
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

} // namespace

bool ReplaceFileAtomically(const std::string& path, const std::string& contents,
                           std::string& error) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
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
    if (::close(fd) < 0 && written && errno != EINTR)
        failure = errno;
    if (!written || failure) {
        error = Reason("cannot write", temporary, failure);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) < 0) {
        error = Reason("cannot rename over", path, errno);
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename is an entry of the folder: flush the folder as well. A folder that cannot be
    // opened or flushed (some file systems refuse) leaves the file replaced all the same.
    const int dir = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir >= 0) {
        int ignored = 0;
        SyncRetrying(dir, ignored);
        ::close(dir);
    }
    return true;
}

} // namespace lcwin
