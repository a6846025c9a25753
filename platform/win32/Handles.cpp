/*
 * Duplicates a handle within the process with the same access; null and INVALID_HANDLE_VALUE come
 * back as they are.
 */
#include "platform/internal/Kernel.h"

namespace lcwin {

HANDLE ShareHandle(HANDLE handle) {
    if (!handle || handle == INVALID_HANDLE_VALUE)
        return handle;
    HANDLE copy = nullptr;
    const HANDLE process = ::GetCurrentProcess();
    if (!::DuplicateHandle(process, handle, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

} // namespace lcwin
