#pragma once

// A misbehaving TCP controller on 127.0.0.1 for the resource and fault tests: it accepts every
// connection and keeps it (a station with many lights connects many drivers at once), records
// what arrives, and answers the status command as told: with a reply, with silence, or with a
// reset in the middle of the exchange. It can also reset or fill the newest connection on
// request. It runs on a thread of its own, which owns the listener and the connections; the
// members may be called from any thread.

#include "platform/emulation/EmulatorSocket.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackPeer {
public:
    enum class StatusAnswer { Reply, Silent, Reset };

    LoopbackPeer() = default;
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;
    ~LoopbackPeer();

    // Listens on 127.0.0.1:port (0 = any free port), retrying for up to retryMs while it is taken.
    bool Start(int port, unsigned retryMs = 5000);
    void Stop();
    int Port() const { return m_port; }

    // What to do when "*SV\r\n" arrives on a connection.
    void SetStatusAnswer(StatusAnswer answer, const std::string& reply = std::string());
    // Sends bytes on the newest connection.
    void SendToNewest(const std::string& bytes);
    // Ends the newest connection with a reset.
    void ResetNewest();

    int Accepted() const { return m_accepted; }
    // Connections the peer still holds (the driver has not closed them).
    int Open() const { return m_open; }
    std::string Received() const;
    void ClearReceived();
    bool WaitForAccepted(int count, unsigned timeoutMs = 5000) const;
    bool WaitForReceived(size_t size, unsigned timeoutMs = 5000) const;
    bool WaitForOpen(int count, unsigned timeoutMs = 5000) const;

private:
    void Run();
    bool WaitFor(const std::function<bool()>& done, unsigned timeoutMs) const;

    lcwin::EmulatorListener m_listener;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_open{0};
    int m_port = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::string m_received;
    StatusAnswer m_answer = StatusAnswer::Reply;
    std::string m_reply = "OK\r\n";
    std::deque<std::string> m_outgoing;
    bool m_resetRequested = false;
};
