#pragma once

// Events, waits on one or several handles, and re-entrant critical sections.
//
// Each waitable object keeps its signal state under a lock of its own, so that threads working on
// objects of their own never meet. A waiter registers with each object it waits on and sleeps on
// a condition variable of its own, so nothing polls. Locks are taken object first, then waiter;
// a wait on several objects at once locks them in address order.

#include "platform/Export.h"
#include "platform/WinTypes.h"
#include "platform/internal/Kernel.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#if defined(_WIN32)
namespace lcwin {
using ::CreateEventA;
using ::DeleteCriticalSection;
using ::EnterCriticalSection;
using ::InitializeCriticalSection;
using ::LeaveCriticalSection;
using ::ResetEvent;
using ::SetEvent;
using ::TryEnterCriticalSection;
using ::WaitForMultipleObjects;
using ::WaitForSingleObject;
} // namespace lcwin
#else

namespace lcwin {

struct Waiter;

// A kernel object that can be waited on. Subclasses change their state only while holding
// StateMutex() and call NotifyWaitersLocked() when they become signalled.
class LCW_INTERNAL Waitable : public KernelObject {
public:
    // Room for a waiter from the start, so that the first wait on the object does not allocate.
    Waitable() { m_waiters.reserve(1); }
    // The lock over this object's state and its waiters.
    std::mutex& StateMutex() { return m_mutex; }
    // Whether the object is signalled; with acquire, also takes the signal (auto-reset). The
    // caller holds StateMutex().
    virtual bool TryAcquireLocked(bool acquire) = 0;

protected:
    void NotifyWaitersLocked();

private:
    friend DWORD WaitForMultipleObjects(DWORD, const HANDLE*, BOOL, DWORD);
    std::mutex m_mutex;
    std::vector<Waiter*> m_waiters;
};

class LCW_INTERNAL Event final : public Waitable {
public:
    Event(bool manualReset, bool initialState) : m_manual(manualReset), m_signalled(initialState) {}
    // Setting a signalled event, or resetting one that is not, changes nothing and takes no lock:
    // an operation that completes at once on a record whose event is already set costs nothing.
    void Set();
    void Reset();
    bool TryAcquireLocked(bool acquire) override;
    // Whether the event's one handle has been closed: a user that keeps the object checks this
    // rather than the handle's slot in the table, on the line Set and Reset read anyway.
    bool HandleClosed() const { return m_handleClosed.load(std::memory_order_acquire); }
    void OnHandleClosed() override { m_handleClosed.store(true, std::memory_order_release); }

private:
    const bool m_manual;
    // Written under StateMutex(); read without it only to skip a change that would be none.
    std::atomic<bool> m_signalled;
    std::atomic<bool> m_handleClosed{false};
};

LCW_INTERNAL HANDLE CreateEventA(SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState,
                                 const char* name);
LCW_INTERNAL BOOL SetEvent(HANDLE event);
LCW_INTERNAL BOOL ResetEvent(HANDLE event);

// WAIT_OBJECT_0 + index of the lowest signalled handle (wait-any), WAIT_OBJECT_0 when all are
// signalled (wait-all), WAIT_TIMEOUT, or WAIT_FAILED with the last error (6 for a bad handle, 87
// for a bad count).
LCW_INTERNAL DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                          DWORD milliseconds);
LCW_INTERNAL DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

LCW_INTERNAL void InitializeCriticalSection(CRITICAL_SECTION* cs);
LCW_INTERNAL void DeleteCriticalSection(CRITICAL_SECTION* cs);
LCW_INTERNAL void EnterCriticalSection(CRITICAL_SECTION* cs);
LCW_INTERNAL BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
LCW_INTERNAL void LeaveCriticalSection(CRITICAL_SECTION* cs);

} // namespace lcwin

#endif // _WIN32
