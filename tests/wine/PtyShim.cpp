// Loaded (LD_PRELOAD) into Wine and its wineserver when the Windows tests run on Linux
// pseudo-terminals standing in for COM ports:
//  - a pseudo-terminal has no modem lines, so the modem-line ioctls (TIOCMGET and friends, and the
//    interrupt counters) fail on it, and Wine then ends every WaitCommEvent at once. Here they
//    answer as a port with DTR, RTS, CTS, DSR and carrier up whose counters never move;
//  - every open gets O_NOCTTY, so that no Wine process takes a test's pseudo-terminal as its
//    controlling terminal (and is hung up with it when the test closes the far end).
// Every other call goes to the C library unchanged.
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

namespace {

// Unix98 pseudo-terminal slaves have majors 136 to 143.
bool IsPtySlave(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned major = ::major(st.st_rdev);
    return major >= 136 && major <= 143;
}

template <class F> F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    static auto real = Next<int (*)(int, unsigned long, void*)>("ioctl");
    const int rc = real(fd, request, arg);
    if (rc == 0 || !IsPtySlave(fd))
        return rc;
    const int err = errno;
    switch (request) {
    case TIOCMGET:
        *static_cast<int*>(arg) = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
        return 0;
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
        return 0;
    case TIOCGICOUNT:
        std::memset(arg, 0, sizeof(serial_icounter_struct));
        return 0;
    default:
        errno = err;
        return rc;
    }
}

// The mode argument exists only when the flags create a file.
#define LC_MODE_ARG(flags)                                                                         \
    mode_t mode = 0;                                                                               \
    if ((flags) & (O_CREAT | O_TMPFILE)) {                                                         \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        mode = static_cast<mode_t>(va_arg(args, int));                                             \
        va_end(args);                                                                              \
    }

int open(const char* path, int flags, ...) {
    LC_MODE_ARG(flags)
    static auto real = Next<int (*)(const char*, int, mode_t)>("open");
    return real(path, flags | O_NOCTTY, mode);
}

int open64(const char* path, int flags, ...) {
    LC_MODE_ARG(flags)
    static auto real = Next<int (*)(const char*, int, mode_t)>("open64");
    return real(path, flags | O_NOCTTY, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    LC_MODE_ARG(flags)
    static auto real = Next<int (*)(int, const char*, int, mode_t)>("openat");
    return real(dir, path, flags | O_NOCTTY, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    LC_MODE_ARG(flags)
    static auto real = Next<int (*)(int, const char*, int, mode_t)>("openat64");
    return real(dir, path, flags | O_NOCTTY, mode);
}

#undef LC_MODE_ARG

} // extern "C"
