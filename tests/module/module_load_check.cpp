// Loads the driver library as a host does, checks that it linked itself into the host's chain of
// extension libraries, unloads it and checks that it is gone.

#include "platform/internal/Module.h"

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>

namespace {
bool InChain(lcwin::HINSTANCE instance) {
    const auto chain = lcwin::AfxLibraryChain();
    return std::find(chain.begin(), chain.end(), instance) != chain.end();
}

int Fail(const char* what) {
    std::printf("module_load: FAILED: %s\n", what);
    return 1;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return Fail("usage: module_load_check LIBRARY");
    const size_t before = lcwin::AfxLibraryChain().size();
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return Fail(dlerror());
    void* symbol = dlsym(lib, "_ZN13CLightControl9GetStatusERiRN5lcwin7CStringE");
    if (!symbol)
        return Fail("the library exports no CLightControl::GetStatus");
    lcwin::HINSTANCE instance = lcwin::ModuleInstanceFromAddress(symbol);
    if (!instance || !InChain(instance))
        return Fail("the loaded library is not in the host's chain");
    if (lcwin::AfxLibraryChain().size() != before + 1)
        return Fail("loading added other than one library to the chain");
    dlclose(lib);
    if (InChain(instance) || lcwin::AfxLibraryChain().size() != before)
        return Fail("the unloaded library is still in the chain");
    std::printf("1 passed, 0 failed\n");
    return 0;
}
