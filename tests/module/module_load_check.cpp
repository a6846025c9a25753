// Loads the shared library as a host does, and unloads it: it must load with every symbol
// resolved, start no thread at load, and leave the process at unload (a library that cannot be
// unloaded keeps its host's memory and its state until the process ends). Twice, for a host that
// loads it again. The host links nothing of the library: the library holds the platform layer,
// whose chain of extension libraries it links itself into, itself.

#include <cstdio>
#include <dirent.h>
#include <dlfcn.h>

namespace {
int Fail(const char* what) {
    std::printf("module_load: FAILED: %s\n", what);
    return 1;
}

int ThreadCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return Fail("usage: module_load_check LIBRARY");
    for (int round = 0; round < 2; ++round) {
        const int threads = ThreadCount();
        void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return Fail(dlerror());
        if (!dlsym(lib, "_ZN13CLightControl9GetStatusERiRN5lcwin7CStringE"))
            return Fail("the library exports no CLightControl::GetStatus");
        if (!dlsym(lib, "lc_open"))
            return Fail("the library exports no lc_open");
        if (ThreadCount() != threads)
            return Fail("loading the library started a thread");
        dlclose(lib);
        if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD))
            return Fail("the unloaded library is still in the process");
    }
    std::printf("1 passed, 0 failed\n");
    return 0;
}
