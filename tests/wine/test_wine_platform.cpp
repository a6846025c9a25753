// The Windows side of the platform layer on the system's own services: worker threads (suspended
// start, self-deletion), socket notifications on loopback (pumped, and through the thread's
// notification event), the blocking socket calls, the port map and the system's error texts.

#include "platform/CAsyncSocket.h"
#include "platform/CSocket.h"
#include "platform/PortMap.h"
#include "platform/internal/AtomicFile.h"
#include "platform/internal/ErrorText.h"
#include "platform/internal/Thread.h"
#include "support/SocketPump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using lcwin::CAsyncSocket;
using lcwin::CSocket;

// Checks the platform layer by what the system itself reports, such as wait results, exit codes,
// socket errors and bytes on disk. The thread tests get results back from a worker through two
// atomics and its exit code. The notification tests build a Pair, pump until a condition holds and
// then read what the Recorder callbacks appended; those strings have no lock, so the callbacks
// must run on the pumping thread.
std::atomic<int> g_runs{0};
std::atomic<DWORD> g_threadId{0};

// Returns its parameter, so a start with 7 must end with exit code 7. The id is stored before the
// count goes up, so a reader that sees the new count also sees the id.
UINT CountRun(LPVOID param) {
    g_threadId = GetCurrentThreadId();
    ++g_runs;
    return static_cast<UINT>(reinterpret_cast<uintptr_t>(param));
}

TEST(WinePlatform, ThreadsStartSuspendedWhenAskedAndDeleteThemselves) {
    g_runs = 0;
    // The suspended start leaves time to duplicate the handle and read the object's fields; once
    // resumed, the thread may delete the object at any moment.
    lcwin::CWinThread* thread = lcwin::AfxBeginThread(CountRun, reinterpret_cast<LPVOID>(7),
                                                      THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    HANDLE own = nullptr;
    // A handle of the test's own, so that the wait does not depend on the object's handle, which
    // the thread closes when it deletes itself.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), thread->m_hThread, GetCurrentProcess(), &own,
                                0, FALSE, DUPLICATE_SAME_ACCESS));
    // Gives a thread that wrongly started at once the time to raise g_runs; without the pause the
    // zero could just mean it had not been scheduled yet.
    Sleep(100);
    EXPECT_EQ(g_runs.load(), 0);
    EXPECT_EQ(thread->SuspendCount(), 1u);
    const DWORD id = thread->m_nThreadID;
    // ResumeThread returns the count before the call: 1 means it fell to 0 and the thread runs.
    // The object is not touched after this.
    EXPECT_EQ(thread->ResumeThread(), 1u);
    ASSERT_EQ(WaitForSingleObject(own, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(g_runs.load(), 1);
    EXPECT_EQ(g_threadId.load(), id);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(own, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(own);
    // Polls for at most 100 times 10 ms, about a second, because the count may drop a little after
    // the thread's handle is signalled.
    for (int i = 0; i < 100 && lcwin::RunningThreadCount() != 0; ++i)
        Sleep(10);
    EXPECT_EQ(lcwin::RunningThreadCount(), 0u);
}

UINT EndEarly(LPVOID) {
    lcwin::AfxEndThread(3);
}

TEST(WinePlatform, AfxEndThreadEndsWithItsCode) {
    // Suspended so that m_bAutoDelete is cleared before the thread can run, end and delete the
    // object under the test.
    lcwin::CWinThread* thread =
        lcwin::AfxBeginThread(EndEarly, nullptr, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE; // kept: the test reads the code from its handle
    thread->ResumeThread();
    ASSERT_EQ(WaitForSingleObject(thread->m_hThread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread->m_hThread, &code));
    EXPECT_EQ(code, 3u);
    delete thread;
}

using lctest::PumpUntil;

// Appends each overridden notification as name(error) in order of arrival, so data followed by an
// orderly close reads receive(0)close(0).
class Recorder : public CAsyncSocket {
public:
    std::string events;
    std::string received;

protected:
    void OnAccept(int error) override { events += "accept(" + std::to_string(error) + ")"; }
    void OnConnect(int error) override { events += "connect(" + std::to_string(error) + ")"; }
    // Makes one Receive of up to 64 bytes per notification and appends it, so a message that
    // arrives in pieces still adds up. An error or an end of stream adds nothing to received.
    void OnReceive(int error) override {
        events += "receive(" + std::to_string(error) + ")";
        char buffer[64];
        const int n = Receive(buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, static_cast<size_t>(n));
    }
    void OnClose(int error) override { events += "close(" + std::to_string(error) + ")"; }
};

// A listener on a free loopback port and a connected pair, made with notifications.
struct Pair {
    Recorder listener, client, server;
    UINT port = 0;

    // Kept out of a constructor because the ASSERT macros need a function returning void. The
    // order is fixed: listen, learn the port the system chose for 0, connect, accept once
    // notified, then wait for the client's own notification.
    void Make() {
        ASSERT_TRUE(listener.Create(0, SOCK_STREAM, FD_ACCEPT, "127.0.0.1"));
        ASSERT_TRUE(listener.Listen());
        lcwin::CString address;
        ASSERT_TRUE(listener.GetSockName(address, port));
        ASSERT_TRUE(client.Create(0, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
        // A non-blocking connect normally reports WSAEWOULDBLOCK and finishes through OnConnect,
        // so only another error is a failure.
        if (!client.Connect("127.0.0.1", port)) {
            ASSERT_EQ(CAsyncSocket::GetLastError(), WSAEWOULDBLOCK);
        }
        ASSERT_TRUE(PumpUntil([&] { return listener.events.find("accept") != std::string::npos; }));
        ASSERT_TRUE(listener.Accept(server));
        ASSERT_TRUE(
            PumpUntil([&] { return client.events.find("connect(0)") != std::string::npos; }));
    }
};

TEST(WinePlatform, SocketNotificationsArriveWhenTheThreadPumps) {
    Pair pair;
    pair.Make();
    ASSERT_EQ(pair.client.Send("hello", 5), 5);
    ASSERT_TRUE(PumpUntil([&] { return pair.server.received == "hello"; }));
    EXPECT_NE(pair.server.events.find("receive(0)"), std::string::npos);
    pair.client.Close();
    ASSERT_TRUE(PumpUntil([&] { return pair.server.events.find("close") != std::string::npos; }));
}

TEST(WinePlatform, TheNotificationEventIsSetWhenSomethingIsPending) {
    Pair pair;
    pair.Make();
    // Handles what Make left pending, so that the wait below ends for the byte sent next and not
    // for an older notification.
    CAsyncSocket::PumpNotifications(0);
    HANDLE event = CAsyncSocket::GetNotificationEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(CAsyncSocket::GetNotificationEvent(), event); // one per thread
    ASSERT_EQ(pair.client.Send("x", 1), 1);
    // As an application's own loop would: wait on the event, then pump without waiting.
    ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    EXPECT_GE(CAsyncSocket::PumpNotifications(0), 1);
    EXPECT_EQ(pair.server.received, "x");
}

TEST(WinePlatform, BlockingSocketsConnectSendReceiveAndTimeOut) {
    CSocket listener;
    ASSERT_TRUE(listener.Create(0, SOCK_STREAM, "127.0.0.1"));
    ASSERT_TRUE(listener.Listen());
    lcwin::CString address;
    UINT port = 0;
    ASSERT_TRUE(listener.GetSockName(address, port));
    // Accept and Receive block, so the client needs a thread of its own. Its socket is local to
    // the lambda and closes when the lambda ends, which the server's last Receive relies on.
    std::thread peer([port] {
        CSocket client;
        ASSERT_TRUE(client.Create());
        ASSERT_TRUE(client.Connect("127.0.0.1", port));
        EXPECT_EQ(client.Send("ping", 4), 4);
        char buffer[8] = {};
        EXPECT_EQ(client.Receive(buffer, 4), 4);
        EXPECT_EQ(std::string(buffer, 4), "pong");
    });
    CSocket server;
    listener.SetBlockingTimeout(5000);
    ASSERT_TRUE(listener.Accept(server));
    char buffer[8] = {};
    int got = 0;
    // A stream may deliver the four bytes in pieces, for example 3 and then 1, so each call asks
    // only for the rest.
    while (got < 4) {
        const int n = server.Receive(buffer + got, 4 - got);
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(server.Send("pong", 4), 4);
    peer.join();

    server.SetBlockingTimeout(200);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.Receive(buffer, 1), 0); // the peer has closed
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    CSocket refused;
    ASSERT_TRUE(refused.Create());
    refused.SetBlockingTimeout(5000);
    // Aims at a port where no listener is expected: 1, or 2 should the system have given 1 to this
    // test's listener. The error is only required to be non-zero.
    EXPECT_FALSE(refused.Connect("127.0.0.1", port == 1 ? 2 : 1));
    EXPECT_NE(CAsyncSocket::GetLastError(), 0);
}

TEST(WinePlatform, ComNamesResolveToTheSystemsDevicesOrTheirMapping) {
    EXPECT_EQ(lcwin::ResolveComPortPath("COM3"), "\\\\.\\COM3");
    // The unescaped input has two backslashes before COM12; the result has the single one of a
    // device path.
    EXPECT_EQ(lcwin::ResolveComPortPath("\\\\.\\\\COM12"), "\\\\.\\COM12");
    EXPECT_EQ(lcwin::ResolveComPortPath("COM0"), "");
    EXPECT_EQ(lcwin::ResolveComPortPath("relative\\path"), "");
    lcwin::SetComPortPath(3, "\\\\.\\COM41");
    EXPECT_EQ(lcwin::ResolveComPortPath("COM3"), "\\\\.\\COM41");
    // The mapping outlives the call that sets it, so it is taken back here; otherwise later
    // lookups of COM3 would still lead to COM41.
    lcwin::SetComPortPath(3, nullptr);
    EXPECT_EQ(lcwin::ResolveComPortPath("COM3"), "\\\\.\\COM3");
}

TEST(WinePlatform, ErrorTextsComeFromTheSystem) {
    const char* text = lcwin::ErrorText(ERROR_ACCESS_DENIED);
    ASSERT_NE(text, nullptr);
    EXPECT_GT(std::strlen(text), 0u);
    EXPECT_NE(text[std::strlen(text) - 1], '\n');
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(WinePlatform, FilesAreReplacedWholeAndAFailureLeavesTheTargetAlone) {
    char folder[MAX_PATH] = {};
    ASSERT_NE(::GetTempPathA(MAX_PATH, folder), 0u);
    const std::string path =
        std::string(folder) + "lc-atomic-" + std::to_string(::GetCurrentProcessId()) + ".json";
    std::string error;
    ASSERT_TRUE(lcwin::ReplaceFileAtomically(path, "first", error)) << error;
    // The length is passed because a plain literal would stop at the null byte, after 6 of the 12
    // bytes: second, the null, line and the line feed.
    ASSERT_TRUE(lcwin::ReplaceFileAtomically(path, std::string("second\0line\n", 12), error))
        << error;
    EXPECT_EQ(FileText(path), std::string("second\0line\n", 12));
    // A target in a folder that does not exist: refused with the reason, nothing left behind.
    const std::string missing = std::string(folder) + "lc-no-such-folder\\state.json";
    EXPECT_FALSE(lcwin::ReplaceFileAtomically(missing, "x", error));
    EXPECT_NE(error.find("lc-no-such-folder"), std::string::npos) << error;
    EXPECT_EQ(FileText(path), std::string("second\0line\n", 12));
    std::remove(path.c_str());
}

// What a program's start needs of the state file's folder, on Windows: only a regular file below
// the cap is read, the folder is probed, a dead writer's temporary goes, a bad file is kept aside.
TEST(WinePlatform, AStartReadsOnlySmallFilesAndCleansUpAfterDeadWriters) {
    char folder[MAX_PATH] = {};
    ASSERT_NE(::GetTempPathA(MAX_PATH, folder), 0u);
    const std::string dir =
        std::string(folder) + "lc-start-" + std::to_string(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryA(dir.c_str(), nullptr));
    const std::string path = dir + "\\state.json";
    std::string text, error;
    EXPECT_EQ(lcwin::ReadRegularFile(path, 100, text, error), lcwin::FileReadResult::Missing);
    ASSERT_TRUE(lcwin::ReplaceFileAtomically(path, "0123456789", error)) << error;
    EXPECT_EQ(lcwin::ReadRegularFile(path, 100, text, error), lcwin::FileReadResult::Read);
    EXPECT_EQ(text, "0123456789");
    // The file has 10 bytes, so a cap of 9 refuses it, and text loses the content of the read
    // before.
    EXPECT_EQ(lcwin::ReadRegularFile(path, 9, text, error), lcwin::FileReadResult::TooLarge);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(lcwin::ReadRegularFile(dir, 100, text, error), lcwin::FileReadResult::NotRegular);
    EXPECT_TRUE(lcwin::ProbeFolderWritable(path, error)) << error;
    EXPECT_FALSE(lcwin::ProbeFolderWritable(dir + "\\no-such\\state.json", error));

    // A temporary of a process number nobody has (Windows numbers are multiples of 4).
    const std::string dead = path + ".tmp-4294967-1";
    // Same dead process number but another target: only temporaries named after path may go.
    const std::string other = dir + "\\other.json.tmp-4294967-1";
    // Each stream is a temporary object that closes its file at the end of the statement, so no
    // open handle hinders the removal.
    std::ofstream(dead) << "half";
    std::ofstream(other) << "keep";
    std::vector<std::string> failures;
    const auto removed = lcwin::RemoveStaleTemporaries(path, failures);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], dead);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(::GetFileAttributesA(dead.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(FileText(other), "keep");

    // The copy gets the text passed in, not the file's bytes, which lets the checks below tell it
    // from the moved file.
    const std::string copy = lcwin::CopyAside(path, "as it was", error);
    ASSERT_FALSE(copy.empty()) << error;
    const std::string aside = lcwin::MoveAside(path, error);
    ASSERT_FALSE(aside.empty()) << error;
    EXPECT_NE(aside, copy);
    EXPECT_EQ(FileText(copy), "as it was");
    EXPECT_EQ(FileText(aside), "0123456789");
    EXPECT_EQ(::GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    for (const std::string& p : {copy, aside, other})
        ::DeleteFileA(p.c_str());
    ::RemoveDirectoryA(dir.c_str());
}

} // namespace
