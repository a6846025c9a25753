#include "platform/internal/Thread.h"

#include <atomic>
#include <cerrno>
#include <process.h>

namespace lcwin {

namespace {

std::atomic<size_t> g_running{0};

struct EndThread {
    UINT code;
    bool deleteObject;
};

// The thread starts suspended and runs only once the CWinThread holds its handle and id, so the
// object is complete before its function sees it.
unsigned __stdcall ThreadMain(void* arg) {
    CWinThread* thread = static_cast<CWinThread*>(arg);
    UINT code = 0;
    bool deleteObject = true;
    try {
        code = thread->m_pfnThreadProc(thread->m_pThreadParams);
    } catch (const EndThread& end) {
        code = end.code;
        deleteObject = end.deleteObject;
    }
    // A thread that deletes itself closes its handle here; an owner that keeps the object
    // (m_bAutoDelete FALSE) waits on the handle and deletes it afterwards.
    if (thread->m_bAutoDelete && deleteObject)
        delete thread;
    g_running.fetch_sub(1);
    return code;
}

} // namespace

CWinThread::CWinThread(AFX_THREADPROC proc, LPVOID param)
    : m_pfnThreadProc(proc), m_pThreadParams(param) {}

CWinThread::~CWinThread() {
    if (m_hThread)
        ::CloseHandle(m_hThread);
}

DWORD CWinThread::ResumeThread() {
    return ::ResumeThread(m_hThread);
}

DWORD CWinThread::SuspendCount() const {
    // The system reports the count only by changing it: suspend once more and resume at once.
    const DWORD previous = ::SuspendThread(m_hThread);
    if (previous == static_cast<DWORD>(-1))
        return 0;
    ::ResumeThread(m_hThread);
    return previous;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stackSize,
                           DWORD createFlags, SECURITY_ATTRIBUTES* security) {
    if (!proc) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    CWinThread* thread = new CWinThread(proc, param);
    unsigned id = 0;
    g_running.fetch_add(1);
    const uintptr_t handle =
        _beginthreadex(security, stackSize, ThreadMain, thread, CREATE_SUSPENDED, &id);
    if (handle == 0) {
        const int err = errno;
        g_running.fetch_sub(1);
        delete thread;
        ::SetLastError(err == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    thread->m_hThread = reinterpret_cast<HANDLE>(handle);
    thread->m_nThreadID = id;
    if (priority != THREAD_PRIORITY_NORMAL)
        ::SetThreadPriority(thread->m_hThread, priority);
    if (!(createFlags & CREATE_SUSPENDED))
        ::ResumeThread(thread->m_hThread);
    return thread;
}

void AfxEndThread(UINT exitCode, BOOL deleteThread) {
    // Unwinds the thread's stack to ThreadMain, running the destructors on the way.
    throw EndThread{exitCode, deleteThread != FALSE};
}

size_t RunningThreadCount() {
    return g_running.load();
}

} // namespace lcwin
