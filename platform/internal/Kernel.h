#pragma once

// Kernel objects and their handles, the per-thread last error, Sleep.
//
// Handles live in one process-wide table. A handle value carries its slot and a generation
// count, so a handle that has been closed (or was never issued) is refused with
// ERROR_INVALID_HANDLE and never reaches another object that reuses the slot. Copies of objects
// that share handle values therefore close a resource exactly once: the first CloseHandle closes
// it, later uses and closes fail with 6.
//
// The table holds a shared reference to each object; an operation in progress keeps its object
// alive through the reference LookupHandle returned, even if another thread closes the handle.

#include "platform/Export.h"
#include "platform/WinTypes.h"

#include <memory>
#include <type_traits>
#include <typeinfo>

#if defined(_WIN32)
// Handles are the system's; the handle table below exists only where the layer provides them.
namespace lcwin {
using ::CloseHandle;
using ::GetLastError;
using ::SetLastError;
using ::Sleep;
// A handle of the caller's own to the same object (DuplicateHandle), which it closes itself;
// null for null or for a handle that cannot be duplicated.
LCW_INTERNAL HANDLE ShareHandle(HANDLE handle);
} // namespace lcwin
#else

namespace lcwin {

class LCW_INTERNAL KernelObject {
public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject();
    // Called once, by CloseHandle, after the handle has left the table. Pending work on the object
    // should end here (a port closes its descriptor, a socket shuts down).
    virtual void OnHandleClosed() {}
};

LCW_INTERNAL HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);
// The object behind a live handle, or null (last error untouched) for a stale or foreign value.
LCW_INTERNAL std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
// For a final class the exact type identifies it, which costs far less than a cast search on the
// paths that look a handle up for every read and write.
template <class T> std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    std::shared_ptr<KernelObject> object = LookupHandle(handle);
    if constexpr (std::is_final_v<T>) {
        const KernelObject* raw = object.get();
        if (!raw || typeid(*raw) != typeid(T))
            return nullptr;
        return std::static_pointer_cast<T>(std::move(object));
    } else {
        return std::dynamic_pointer_cast<T>(std::move(object));
    }
}
// For a handle that LookupHandle found an object behind: whether the handle still names it (it
// has not been closed since). Takes no lock, so that a caller that keeps the object can check its
// handle on every use at next to no cost.
LCW_INTERNAL bool HandleStillNames(HANDLE handle);
// Number of live handles in the process (for leak checks in tests).
LCW_INTERNAL size_t LiveHandleCount();

LCW_INTERNAL BOOL CloseHandle(HANDLE handle);
// The handle a copy of an object holds for the same kernel object: the same value here, where the
// table's generation counts make the first close end it for every holder and later closes fail.
inline HANDLE ShareHandle(HANDLE handle) {
    return handle;
}

// The calling thread's last error.
LCW_INTERNAL DWORD GetLastError();
LCW_INTERNAL void SetLastError(DWORD code);
// The platform code for an errno value.
LCW_INTERNAL DWORD ErrorFromErrno(int err);
// Stores ErrorFromErrno(err) as the last error and returns it.
LCW_INTERNAL DWORD SetLastErrorFromErrno(int err);

// Suspends the calling thread for at least ms milliseconds; Sleep(0) yields the processor.
LCW_INTERNAL void Sleep(DWORD ms);

} // namespace lcwin

#endif // _WIN32
