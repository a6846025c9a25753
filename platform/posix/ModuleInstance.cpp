/*
 * Maps an address to its containing module's load base, null if none.
 */
#include "platform/internal/Module.h"

#include <dlfcn.h>

namespace lcwin {

HINSTANCE ModuleInstanceFromAddress(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0)
        return nullptr;
    return info.dli_fbase;
}

} // namespace lcwin
