#include "platform/internal/Sync.h"

#include "platform/internal/Clock.h"

#include <algorithm>
#include <array>

namespace lcwin {

// A thread inside WaitForMultipleObjects. An object that becomes signalled pokes each registered
// waiter under the waiter's own lock, so a poke between the waiter's check and its sleep is not
// lost.
struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool poked = false;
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

void Waitable::NotifyWaitersLocked() {
    for (Waiter* w : m_waiters) {
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->poked = true;
        }
        w->cv.notify_one();
    }
}

void Event::Set() {
    // A waiter that could see the event unsignalled was poked when it became signalled.
    if (m_signalled.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(StateMutex());
    if (m_signalled.load(std::memory_order_relaxed))
        return;
    m_signalled.store(true, std::memory_order_release);
    NotifyWaitersLocked();
}

void Event::Reset() {
    if (!m_signalled.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(StateMutex());
    m_signalled.store(false, std::memory_order_release);
}

bool Event::TryAcquireLocked(bool acquire) {
    if (!m_signalled.load(std::memory_order_relaxed))
        return false;
    if (acquire && !m_manual)
        m_signalled.store(false, std::memory_order_release);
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
    // The distinct objects in address order: the order their locks are taken in together.
    std::array<Waitable*, MAXIMUM_WAIT_OBJECTS> distinct;
    for (DWORD i = 0; i < count; ++i)
        distinct[i] = held[i].get();
    std::sort(distinct.begin(), distinct.begin() + count);
    const auto distinctEnd = std::unique(distinct.begin(), distinct.begin() + count);
    const auto distinctBegin = distinct.begin();
    const Deadline deadline = Deadline::AfterMs(milliseconds);
    Waiter self;
    bool registered = false;
    auto unregisterLocked = [&](Waitable* o) {
        auto& v = o->m_waiters;
        v.erase(std::remove(v.begin(), v.end(), &self), v.end());
    };
    auto unregister = [&] {
        if (!registered)
            return;
        for (auto it = distinctBegin; it != distinctEnd; ++it) {
            std::lock_guard<std::mutex> lock((*it)->StateMutex());
            unregisterLocked(*it);
        }
        registered = false;
    };
    for (;;) {
        if (waitAll) {
            std::array<std::unique_lock<std::mutex>, MAXIMUM_WAIT_OBJECTS> locks;
            size_t locked = 0;
            for (auto it = distinctBegin; it != distinctEnd; ++it)
                locks[locked++] = std::unique_lock<std::mutex>((*it)->StateMutex());
            const auto objects = Span(held.data(), count);
            const bool all = std::all_of(objects.begin(), objects.end(),
                                         [](auto& o) { return o->TryAcquireLocked(false); });
            if (all) {
                for (auto& o : objects)
                    o->TryAcquireLocked(true);
                if (registered) {
                    for (auto it = distinctBegin; it != distinctEnd; ++it)
                        unregisterLocked(*it);
                    registered = false;
                }
                return WAIT_OBJECT_0;
            }
        } else {
            for (DWORD i = 0; i < count; ++i) {
                bool acquired;
                {
                    std::lock_guard<std::mutex> lock(held[i]->StateMutex());
                    acquired = held[i]->TryAcquireLocked(true);
                }
                if (acquired) {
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
            // Registered first, then checked again: a signal in between is seen by the check, a
            // later one pokes.
            for (auto it = distinctBegin; it != distinctEnd; ++it) {
                std::lock_guard<std::mutex> lock((*it)->StateMutex());
                (*it)->m_waiters.push_back(&self);
            }
            registered = true;
            continue;
        }
        std::unique_lock<std::mutex> lock(self.mutex);
        if (!self.poked) {
            if (deadline.IsInfinite())
                self.cv.wait(lock, [&] { return self.poked; });
            else
                self.cv.wait_until(lock, deadline.At(), [&] { return self.poked; });
        }
        self.poked = false;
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
