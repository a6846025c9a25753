#include "platform/internal/Sync.h"

#include "platform/internal/Clock.h"

#include <algorithm>
#include <array>

namespace lcwin {

struct Waiter {
    std::condition_variable cv;
};

namespace {
// The first count references of a fixed array, for range loops.
struct Span {
    Span(std::shared_ptr<Waitable>* first, DWORD count) : b(first), e(first + count) {}
    std::shared_ptr<Waitable>* begin() const { return b; }
    std::shared_ptr<Waitable>* end() const { return e; }
    std::shared_ptr<Waitable>* b;
    std::shared_ptr<Waitable>* e;
};
} // namespace

std::mutex& Waitable::SyncMutex() {
    static std::mutex* mutex = new std::mutex; // outlives every static destructor
    return *mutex;
}

void Waitable::NotifyWaitersLocked() {
    for (Waiter* w : m_waiters)
        w->cv.notify_one();
}

void Event::Set() {
    std::lock_guard<std::mutex> lock(SyncMutex());
    m_signalled = true;
    NotifyWaitersLocked();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(SyncMutex());
    m_signalled = false;
}

bool Event::TryAcquireLocked(bool acquire) {
    if (!m_signalled)
        return false;
    if (acquire && !m_manual)
        m_signalled = false;
    return true;
}

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, const char*) {
    return RegisterHandle(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
    auto e = LookupHandleAs<Event>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto e = LookupHandleAs<Event>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->Reset();
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Hold references for the whole wait: a handle closed meanwhile keeps its object alive here.
    // Kept on the stack, so that a write waiting for its device does not allocate.
    std::array<std::shared_ptr<Waitable>, MAXIMUM_WAIT_OBJECTS> held;
    for (DWORD i = 0; i < count; ++i) {
        held[i] = LookupHandleAs<Waitable>(handles[i]);
        if (!held[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    const auto objects = Span(held.data(), count);
    const Deadline deadline = Deadline::AfterMs(milliseconds);
    Waiter self;
    std::unique_lock<std::mutex> lock(Waitable::SyncMutex());
    bool registered = false;
    auto unregister = [&] {
        if (!registered)
            return;
        for (auto& o : objects) {
            auto& v = o->m_waiters;
            v.erase(std::remove(v.begin(), v.end(), &self), v.end());
        }
        registered = false;
    };
    for (;;) {
        if (waitAll) {
            bool all = std::all_of(objects.begin(), objects.end(),
                                   [](auto& o) { return o->TryAcquireLocked(false); });
            if (all) {
                for (auto& o : objects)
                    o->TryAcquireLocked(true);
                unregister();
                return WAIT_OBJECT_0;
            }
        } else {
            for (DWORD i = 0; i < count; ++i) {
                if (held[i]->TryAcquireLocked(true)) {
                    unregister();
                    return WAIT_OBJECT_0 + i;
                }
            }
        }
        if (deadline.Expired() || milliseconds == 0) {
            unregister();
            return WAIT_TIMEOUT;
        }
        if (!registered) {
            for (auto& o : objects)
                o->m_waiters.push_back(&self);
            registered = true;
        }
        if (deadline.IsInfinite())
            self.cv.wait(lock);
        else
            self.cv.wait_until(lock, deadline.At());
    }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

// A second initialisation replaces the lock (it must not be held); the old state is released
// rather than leaked.
void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    delete static_cast<std::recursive_mutex*>(cs->impl);
    cs->impl = new std::recursive_mutex;
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
    delete static_cast<std::recursive_mutex*>(cs->impl);
    cs->impl = nullptr;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
    static_cast<std::recursive_mutex*>(cs->impl)->lock();
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    return static_cast<std::recursive_mutex*>(cs->impl)->try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}

} // namespace lcwin
