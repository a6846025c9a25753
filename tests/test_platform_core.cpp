// The core of the platform layer: text strings, the handle table, events and waits, critical
// sections, threads, error texts and message boxes.

#include "platform/CString.h"
#include "platform/MessageBox.h"
#include "platform/internal/Afx.h"
#include "platform/internal/ErrorText.h"
#include "platform/internal/Kernel.h"
#include "platform/internal/Sync.h"
#include "platform/internal/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace lcwin;

namespace {

TEST(CString, BasicOperations) {
    CString s("Hello");
    EXPECT_EQ(s.GetLength(), 5);
    EXPECT_FALSE(s.IsEmpty());
    EXPECT_STREQ(s.Left(2), "He");
    EXPECT_STREQ(s.Mid(1, 3), "ell");
    // Without a count, Mid runs to the end of the text, so position 3 of "Hello" gives "lo".
    EXPECT_STREQ(s.Mid(3), "lo");
    EXPECT_EQ(s.GetAt(1), 'e');
    EXPECT_EQ(s.Compare("Hello"), 0);
    EXPECT_LT(s.Compare("World"), 0);
    EXPECT_EQ(s.CompareNoCase("hELLO"), 0);
    EXPECT_TRUE(s == "Hello");
    // With the literal on the left, the comparison cannot be a member of CString, so this checks
    // the other overload.
    EXPECT_TRUE("Hello" == s);
    EXPECT_TRUE(s != CString("Hell"));
    // Mixes a literal, a CString and a single character in one chain, so each form of operator+
    // has to return something the next one accepts.
    CString t = s + ", " + CString("world") + '!';
    EXPECT_STREQ(t, "Hello, world!");
    t += "?";
    EXPECT_STREQ(t.GetString(), "Hello, world!?");
    CString empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_STREQ(empty, "");
    // A null pointer becomes an empty string, where std::string would have undefined behaviour.
    EXPECT_STREQ(CString(static_cast<const char*>(nullptr)), "");
}

TEST(CString, OutOfRangeArgumentsAreClamped) {
    const CString s("abc");
    EXPECT_STREQ(s.Left(-1), "");
    EXPECT_STREQ(s.Left(10), "abc");
    EXPECT_STREQ(s.Mid(5), "");
    // The start is moved up to 0 but the count stays 2, giving "ab". Taking the two skipped
    // positions off the count would give an empty string.
    EXPECT_STREQ(s.Mid(-2, 2), "ab");
    // Only two characters follow position 1, so the count of 100 is cut to 2.
    EXPECT_STREQ(s.Mid(1, 100), "bc");
    EXPECT_EQ(s.GetAt(-1), '\0');
    // Index 3 is one past the last character, and it gives a zero just as a negative index does.
    EXPECT_EQ(s.GetAt(3), '\0');
}

TEST(CString, FormatHasNoLengthLimit) {
    const std::string big(100000, 'x');
    CString s;
    s.Format("[%s|%d|%.1f]", big.c_str(), 42, 37.46);
    // The extra 10 are the opening bracket and the 9 characters of "|42|37.5]", where 37.46 has
    // been rounded to one decimal.
    EXPECT_EQ(s.GetLength(), static_cast<int>(big.size()) + 10);
    EXPECT_STREQ(s.Right(9), "|42|37.5]");
    // A string formatted from its own text stays valid.
    s.Format("%s%s", s.Left(3).GetString(), s.GetString());
    EXPECT_EQ(s.Left(4), CString("[xx["));
    s.Format("*CH %d,%.1f\r\n", 2, 128.0);
    EXPECT_STREQ(s, "*CH 2,128.0\r\n");
}

TEST(AfxExtractSubString, Fields) {
    CString out;
    EXPECT_TRUE(AfxExtractSubString(out, "10.5,20,30", 0, ','));
    EXPECT_STREQ(out, "10.5");
    EXPECT_TRUE(AfxExtractSubString(out, "10.5,20,30", 2, ','));
    EXPECT_STREQ(out, "30");
    // Fields count from 0, so index 3 is past the last of the three. The output is emptied too, so
    // "30" from the call before does not remain.
    EXPECT_FALSE(AfxExtractSubString(out, "10.5,20,30", 3, ','));
    EXPECT_STREQ(out, "");
    // An empty text counts as one empty field, so index 0 succeeds.
    EXPECT_TRUE(AfxExtractSubString(out, "", 0, ','));
    EXPECT_STREQ(out, "");
    // Two separators in a row enclose an empty field. Only the return value tells it from a
    // missing field, as the output is empty in both cases.
    EXPECT_TRUE(AfxExtractSubString(out, "a,,b", 1, ','));
    EXPECT_STREQ(out, "");
}

TEST(HandleTable, StaleAndDoubleCloseAreRefusedWith6) {
    // Counts are compared with this starting value, because other handles may be open in the
    // process.
    const size_t before = LiveHandleCount();
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(LiveHandleCount(), before + 1);
    EXPECT_TRUE(CloseHandle(e));
    EXPECT_EQ(LiveHandleCount(), before);

    // Clearing the error first means that the code read afterwards must come from the refused
    // call. The same is done before the other checks of this kind.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(e));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // The slot is reused by a new object, but the old value must not reach it.
    HANDLE reused = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The handle value has to differ even when the slot is the same, otherwise the stale value
    // would signal the new event.
    EXPECT_NE(reused, e);
    EXPECT_FALSE(SetEvent(e));
    // The new event is still unset, so the refused SetEvent did not reach it.
    EXPECT_EQ(WaitForSingleObject(reused, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(reused));

    // A null handle, the invalid-handle constant and a number that was never handed out are all
    // refused with the same error.
    for (HANDLE bad : {static_cast<HANDLE>(nullptr), LCW_INVALID_HANDLE_VALUE,
                       reinterpret_cast<HANDLE>(std::uintptr_t{0x12345})}) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // Waiting on a closed handle fails at once and does not block.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
}

TEST(Events, ManualAndAutoReset) {
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The second argument FALSE makes the event auto-reset, and the third, TRUE, creates it
    // already set.
    HANDLE autoReset = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0); // stays set
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0); // initially set
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT);  // taken by the wait
    CloseHandle(manual);
    CloseHandle(autoReset);
}

TEST(Events, MultiWaitLowestIndexWinsAndTimesOut) {
    HANDLE h[3];
    for (HANDLE& x : h)
        x = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(h[2]);
    SetEvent(h[1]);
    // Events 1 and 2 are both set, and event 2 was set first. The result follows the position in
    // the array and not the order of signalling.
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    SetEvent(h[0]);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, INFINITE), WAIT_OBJECT_0);
    ResetEvent(h[0]);
    ResetEvent(h[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, INFINITE), WAIT_OBJECT_0 + 2);
    // Here all the events must be set, and only the first two count. Both have been reset, so the
    // wait times out although h[2] is set.
    EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 0), WAIT_TIMEOUT);

    ResetEvent(h[2]);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 50), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    // A count of zero is an invalid argument. It fails straight away and is not treated as a
    // timeout.
    EXPECT_EQ(WaitForMultipleObjects(0, h, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    for (HANDLE x : h)
        CloseHandle(x);
}

TEST(Events, WaitWakesWhenAnotherThreadSignals) {
    HANDLE h[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr),
                   CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    std::thread setter([&] {
        // Gives the main thread time to be waiting already. Should the signal come first, the
        // event stays set and the wait still returns 1.
        Sleep(20);
        SetEvent(h[1]);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(h[1], 0), WAIT_TIMEOUT); // auto-reset taken by the wait
    CloseHandle(h[0]);
    CloseHandle(h[1]);
}

TEST(Sleep, WaitsAtLeastTheTime) {
    const auto start = std::chrono::steady_clock::now();
    Sleep(30);
    // Only the lower limit is checked, since a busy machine may wake the thread later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // The second entry by the owner must be counted and not block, so two calls of
    // LeaveCriticalSection are needed before the other thread gets in.
    EnterCriticalSection(&cs);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        EnterCriticalSection(&cs);
        entered = true;
        LeaveCriticalSection(&cs);
    });
    // Gives the other thread time to reach the lock, so that a lock that failed to hold it back
    // would show.
    Sleep(20);
    EXPECT_FALSE(entered.load());
    LeaveCriticalSection(&cs);
    Sleep(10);
    EXPECT_FALSE(entered.load()); // still held once
    LeaveCriticalSection(&cs);
    other.join();
    EXPECT_TRUE(entered.load());
    // Done only after the join, so no thread holds or waits for the lock that is replaced.
    InitializeCriticalSection(&cs); // a second initialisation replaces the lock
    DeleteCriticalSection(&cs);
    EXPECT_EQ(cs.impl, nullptr);
}

struct ThreadProbe {
    // Atomic because the new thread writes it while the test's thread may be reading it.
    std::atomic<int> ran{0};
    HANDLE done = nullptr;
};

UINT EndsItself(LPVOID param) {
    auto* probe = static_cast<ThreadProbe*>(param);
    probe->ran = 1;
    // Does not return, which is why no return statement follows.
    AfxEndThread(100);
}

UINT Returns7(LPVOID param) {
    static_cast<ThreadProbe*>(param)->ran = 1;
    return 7;
}

TEST(Threads, ThreadThatEndsItselfDeletesItsObjectAndClosesItsHandle) {
    ThreadProbe probe;
    const size_t handlesBefore = LiveHandleCount();
    // Starting suspended keeps the object alive until its handle has been copied. After
    // ResumeThread the thread may delete the object at any moment, so the pointer is not used
    // again.
    CWinThread* thread = AfxBeginThread(EndsItself, &probe, 0, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    const HANDLE handle = thread->m_hThread;
    EXPECT_EQ(LiveHandleCount(), handlesBefore + 1);
    // ResumeThread returns the suspend count from before the call, and 1 means that the thread now
    // runs.
    EXPECT_EQ(ResumeThread(handle), 1u);
    // The thread closes its own handle, so the test cannot rely on waiting on it and polls the
    // count instead. It gives up after 2000 rounds of 2 ms, about 4 seconds, and the checks below
    // then fail.
    for (int i = 0; i < 2000 && RunningThreadCount() != 0; ++i)
        Sleep(2);
    EXPECT_EQ(probe.ran.load(), 1);
    EXPECT_EQ(RunningThreadCount(), 0u);
    // The object deleted itself (LeakSanitizer checks that) and closed its handle: a caller that
    // kept the handle value is refused instead of reaching freed memory.
    EXPECT_EQ(LiveHandleCount(), handlesBefore);
    SetLastError(0);
    EXPECT_EQ(ResumeThread(handle), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
    ThreadProbe probe;
    CWinThread* thread = AfxBeginThread(Returns7, &probe, 0, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    // Has to be cleared while the thread is still suspended. Once it runs, it could finish and
    // delete the object, and its handle would be closed before the exit code is read.
    thread->m_bAutoDelete = FALSE; // keep the object to read its exit code
    HANDLE handle = thread->m_hThread;
    Sleep(20);
    EXPECT_EQ(probe.ran.load(), 0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(handle, &code));
    // A thread that has not started yet also counts as active.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(ResumeThread(handle), 1u);
    // A thread's handle becomes signalled when the thread ends, so the exit code read below is the
    // final one.
    EXPECT_EQ(WaitForSingleObject(handle, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(probe.ran.load(), 1);
    EXPECT_TRUE(GetExitCodeThread(handle, &code));
    EXPECT_EQ(code, 7u);
    delete thread; // closes the handle
    SetLastError(0);
    EXPECT_EQ(ResumeThread(handle), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(ErrorText, FormatMessageAllocatesTheSystemText) {
    for (DWORD code :
         {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER,
          ERROR_OPERATION_ABORTED, ERROR_IO_PENDING, ERROR_ALREADY_INITIALIZED, ERROR_TIMEOUT,
          WAIT_TIMEOUT, ERROR_INVALID_FUNCTION, static_cast<DWORD>(E_INVALIDARG)}) {
        // Reset to null for each code, so that a pointer left from the previous round cannot pass
        // the check.
        char* text = nullptr;
        // With the allocate flag, the buffer argument is really the address of a pointer that the
        // function fills in, hence the cast. The caller owns the text and releases it with
        // LocalFree.
        const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM,
                                       nullptr, code, MakeLangId(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                       reinterpret_cast<char*>(&text), 0, nullptr);
        EXPECT_GT(n, 0u) << code;
        ASSERT_NE(text, nullptr) << code;
        // The returned length leaves out the terminating zero.
        EXPECT_EQ(std::string(text).size(), n);
        LocalFree(text);
    }
    // An unknown code gives length 0 and leaves the pointer null, so there is nothing to free.
    char* text = nullptr;
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                             123456, 0, reinterpret_cast<char*>(&text), 0, nullptr),
              0u);
    EXPECT_EQ(text, nullptr);
}

std::string g_lastBox;
int CaptureBox(const char* text, const char* caption, UINT type) {
    g_lastBox = std::string(caption) + "|" + text + "|" + std::to_string(type);
    return IDOK;
}

TEST(MessageBox, GoesToTheInstalledHandler) {
    // Installing a handler returns the one it replaces. Null here means that none was installed
    // before.
    EXPECT_EQ(SetMessageBoxHandler(&CaptureBox), nullptr);
    EXPECT_EQ(ShowMessageBox(nullptr, "text", "Application Error", MB_ICONSTOP), IDOK);
    // The last part is the value of MB_ICONSTOP, 16, so the type reaches the handler unchanged.
    EXPECT_EQ(g_lastBox, "Application Error|text|16");
    // Puts the process-wide setting back to no handler and shows that CaptureBox was the one
    // installed.
    EXPECT_EQ(SetMessageBoxHandler(nullptr), &CaptureBox);
    g_lastBox.clear();
    // Without a handler the call still returns IDOK and does not wait for anyone. The string was
    // cleared just before, so its staying empty shows that CaptureBox is no longer called.
    EXPECT_EQ(ShowMessageBox(nullptr, "to stderr", "caption", MB_OK), IDOK);
    EXPECT_TRUE(g_lastBox.empty());
}

} // namespace
