#pragma once

// Worker threads. AfxBeginThread returns a CWinThread that, by default, deletes itself when its
// thread ends (from its function's return or from AfxEndThread); its handle is closed then, so
// a caller that kept the handle value gets ERROR_INVALID_HANDLE from ResumeThread afterwards
// instead of touching freed memory. The thread handle is signalled when the thread has ended.

#include "platform/Export.h"
#include "platform/WinTypes.h"

namespace lcwin {

using AFX_THREADPROC = UINT (*)(LPVOID);

class LCW_INTERNAL CWinThread {
public:
    CWinThread(AFX_THREADPROC proc, LPVOID param);
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;
    virtual ~CWinThread();

    DWORD ResumeThread();
    DWORD SuspendCount() const;

    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    BOOL m_bAutoDelete = TRUE;
    AFX_THREADPROC m_pfnThreadProc;
    LPVOID m_pThreadParams;
};

LCW_INTERNAL CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param,
                                        int priority = THREAD_PRIORITY_NORMAL, UINT stackSize = 0,
                                        DWORD createFlags = 0,
                                        SECURITY_ATTRIBUTES* security = nullptr);
// Ends the calling thread, which must have been started by AfxBeginThread. Does not return.
[[noreturn]] LCW_INTERNAL void AfxEndThread(UINT exitCode, BOOL deleteThread = TRUE);
// The previous suspend count, or (DWORD)-1 with the last error (6 for a stale handle).
#if defined(_WIN32)
using ::GetExitCodeThread;
using ::ResumeThread;
#else
LCW_INTERNAL DWORD ResumeThread(HANDLE thread);
LCW_INTERNAL BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
constexpr DWORD STILL_ACTIVE = 259;
#endif
// Number of threads started by AfxBeginThread that have not yet ended (for leak checks).
LCW_INTERNAL size_t RunningThreadCount();

} // namespace lcwin
