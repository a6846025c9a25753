/*
 * Finds the module containing an address without raising its reference count, so the caller must
 * not free the result.
 */
#include "platform/internal/Module.h"

namespace lcwin {

HINSTANCE ModuleInstanceFromAddress(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const char*>(address), &module))
        return nullptr;
    return module;
}

} // namespace lcwin
