/*
 * Runs each worker as a detached pthread with two halves: the CWinThread its owner holds and a
 * ThreadObject reached through the handle. AfxBeginThread makes both and passes them to
 * ThreadMain, which waits until the suspend count is zero, runs the procedure and leaves
 * FinishThread to delete the object and signal the handle. The ThreadObject changes its state
 * under StateMutex, and shared ownership lets it outlive a closed handle.
 */
#include "platform/internal/Thread.h"

#include "platform/internal/Kernel.h"
#include "platform/internal/Sync.h"

#include <atomic>
#include <cerrno>
#include <pthread.h>

namespace lcwin {

namespace {

// The kernel side of a thread: its suspend count and exit code, signalled once it has ended.
class ThreadObject : public Waitable {
public:
    explicit ThreadObject(DWORD suspendCount) : m_suspend(suspendCount) {}

    // m_ended is never reset and a wait takes nothing away, so after the end each later wait
    // succeeds too.
    bool TryAcquireLocked(bool) override { return m_ended; }

    void WaitWhileSuspended() {
        std::unique_lock<std::mutex> lock(StateMutex());
        m_resumed.wait(lock, [&] { return m_suspend == 0; });
    }

    // Returns the count from before the call: a thread created suspended gives 1 and starts, a
    // further call gives 0 and changes nothing.
    DWORD Resume() {
        std::lock_guard<std::mutex> lock(StateMutex());
        const DWORD previous = m_suspend;
        if (m_suspend > 0 && --m_suspend == 0)
            m_resumed.notify_all();
        return previous;
    }

    DWORD SuspendCount() {
        std::lock_guard<std::mutex> lock(StateMutex());
        return m_suspend;
    }

    void End(DWORD code) {
        std::lock_guard<std::mutex> lock(StateMutex());
        m_exitCode = code;
        m_ended = true;
        NotifyWaitersLocked();
    }

    bool ExitCode(DWORD& code) {
        std::lock_guard<std::mutex> lock(StateMutex());
        code = m_ended ? m_exitCode : STILL_ACTIVE;
        return true;
    }

private:
    DWORD m_suspend;
    bool m_ended = false;
    DWORD m_exitCode = STILL_ACTIVE;
    std::condition_variable m_resumed;
};

std::atomic<size_t> g_running{0};

struct ThreadStart {
    CWinThread* thread;
    std::shared_ptr<ThreadObject> kernel;
};

thread_local CWinThread* t_current = nullptr;
thread_local ThreadObject* t_kernel = nullptr;

// Runs when the thread ends, by return or by AfxEndThread: deletes the thread object when it
// deletes itself, then records the exit code and signals the handle. The object is not touched
// after the signal: an owner that keeps it may delete it as soon as the wait on the handle ends.
void FinishThread(CWinThread* thread, ThreadObject& kernel, UINT code, bool deleteObject) {
    // Deleting the object closes its handle; the shared_ptr in ThreadMain keeps kernel alive for
    // End below.
    if (thread && thread->m_bAutoDelete && deleteObject)
        delete thread;
    kernel.End(code);
    t_current = nullptr;
    t_kernel = nullptr;
    g_running.fetch_sub(1);
}

// Thrown by AfxEndThread and caught in ThreadMain. A catch-all inside the thread procedure must
// rethrow it, or the thread goes on running.
struct EndThread {
    UINT code;
    bool deleteObject;
};

void* ThreadMain(void* arg) {
    ThreadStart* start = static_cast<ThreadStart*>(arg);
    CWinThread* thread = start->thread;
    std::shared_ptr<ThreadObject> kernel = std::move(start->kernel);
    delete start;
    kernel->WaitWhileSuspended();
    t_current = thread;
    t_kernel = kernel.get();
    UINT code = 0;
    bool deleteObject = true;
    try {
        code = thread->m_pfnThreadProc(thread->m_pThreadParams);
    } catch (const EndThread& end) {
        code = end.code;
        deleteObject = end.deleteObject;
    }
    FinishThread(thread, *kernel, code, deleteObject);
    return nullptr;
}

} // namespace

CWinThread::CWinThread(AFX_THREADPROC proc, LPVOID param)
    : m_pfnThreadProc(proc), m_pThreadParams(param) {}

CWinThread::~CWinThread() {
    if (m_hThread)
        CloseHandle(m_hThread);
}

DWORD CWinThread::ResumeThread() {
    return lcwin::ResumeThread(m_hThread);
}

DWORD CWinThread::SuspendCount() const {
    auto kernel = LookupHandleAs<ThreadObject>(m_hThread);
    return kernel ? kernel->SuspendCount() : 0;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int, UINT stackSize,
                           DWORD createFlags, SECURITY_ATTRIBUTES*) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto kernel = std::make_shared<ThreadObject>((createFlags & CREATE_SUSPENDED) ? 1 : 0);
    CWinThread* thread = new CWinThread(proc, param);
    thread->m_hThread = RegisterHandle(kernel);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Smaller sizes, 0 among them, leave the default stack size.
    if (stackSize >= 65536)
        pthread_attr_setstacksize(&attr, stackSize);
    auto* start = new ThreadStart{thread, kernel};
    // Counted before the thread exists: a short one could otherwise reach FinishThread first and
    // take the count below zero.
    g_running.fetch_add(1);
    pthread_t id;
    int rc;
    // pthread_create returns its error instead of setting errno, so RetryOnEintr does not fit
    // here.
    do {
        rc = pthread_create(&id, &attr, ThreadMain, start);
    } while (rc == EINTR);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        g_running.fetch_sub(1);
        delete start;
        delete thread; // closes the handle
        SetLastErrorFromErrno(rc);
        return nullptr;
    }
    return thread;
}

void AfxEndThread(UINT exitCode, BOOL deleteThread) {
    // Unwinds the thread's stack to ThreadMain, running the destructors on the way.
    throw EndThread{exitCode, deleteThread != FALSE};
}

DWORD ResumeThread(HANDLE thread) {
    auto kernel = LookupHandleAs<ThreadObject>(thread);
    if (!kernel) {
        SetLastError(ERROR_INVALID_HANDLE);
        // Failure needs a value of its own, since 0 is a valid previous count.
        return static_cast<DWORD>(-1);
    }
    return kernel->Resume();
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    auto kernel = LookupHandleAs<ThreadObject>(thread);
    if (!kernel || !exitCode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    kernel->ExitCode(*exitCode);
    return TRUE;
}

// A thread leaves the count just after its handle is signalled, so a wait on the handle may end
// while it is still counted.
size_t RunningThreadCount() {
    return g_running.load();
}

} // namespace lcwin
