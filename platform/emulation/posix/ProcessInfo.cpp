/*
 * Counts descriptors and threads as entries of /proc/self, and asks the system for CPU time and
 * processors; a failure comes back as 0, -1 or 1 respectively.
 */
#include "platform/emulation/ProcessInfo.h"

#include <cerrno>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

namespace lcwin {

namespace {
size_t CountEntries(const char* path) {
    DIR* dir = opendir(path);
    if (!dir)
        return 0;
    size_t n = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.')
            ++n;
    }
    closedir(dir);
    return n;
}
} // namespace

// The directory stream itself holds one descriptor while it is read.
size_t OpenDescriptorCount() {
    const size_t n = CountEntries("/proc/self/fd");
    // With descriptors 0, 1 and 2 open the listing has four entries and 3 is returned; a failed
    // count stays 0 instead of wrapping around.
    return n > 0 ? n - 1 : 0;
}

size_t ProcessThreadCount() {
    return CountEntries("/proc/self/task");
}

long long ProcessCpuMicros() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    auto micros = [](const timeval& t) {
        return static_cast<long long>(t.tv_sec) * 1000000LL + t.tv_usec;
    };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

unsigned OnlineCpuCount() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

} // namespace lcwin
