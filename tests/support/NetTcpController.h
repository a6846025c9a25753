#pragma once

// A scriptable TCP controller on loopback for the network driver tests: it accepts connections on
// 127.0.0.1 and a given port, records every byte it receives, answers the status command as told,
// and sends bytes or drops the connection on request. It runs on a thread of its own (which owns
// its sockets); the members may be called from the test's thread.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace nettest {

class NetTcpController {
public:
    enum class StatusMode { Reply, CloseWithoutReply, Silent };

    NetTcpController() = default;
    NetTcpController(const NetTcpController&) = delete;
    NetTcpController& operator=(const NetTcpController&) = delete;
    ~NetTcpController();

    // Listens on 127.0.0.1:port, retrying for up to retryMs while the port is taken.
    bool Start(unsigned port, unsigned retryMs = 5000);
    void Stop();
    unsigned Port() const { return m_port; }

    // What to do when "*SV\r\n" arrives.
    void SetStatusReply(StatusMode mode, const std::string& reply = std::string());
    // Sends bytes on the newest connection it has accepted; wait for the accept (WaitForAccepted)
    // before asking for bytes on a new one.
    void SendToClient(const std::string& bytes);
    // Closes the newest connection.
    void CloseClient();

    std::string Received() const;
    void ClearReceived();
    // Waits until at least size bytes have been received in all; false after timeoutMs.
    bool WaitForReceived(size_t size, unsigned timeoutMs = 5000) const;
    // Waits until the bytes received since the last ClearReceived contain text.
    bool WaitForReceivedText(const std::string& text, unsigned timeoutMs = 5000) const;
    bool WaitForAccepted(int count, unsigned timeoutMs = 5000) const;
    // Waits until the newest connection has been closed by the client.
    bool WaitForClientClosed(unsigned timeoutMs = 5000) const;
    int Accepted() const { return m_accepted; }

    struct Engine;

    // State shared between the test's thread and the controller's thread, under m_mutex.
    void Run(Engine& engine);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::string m_received;
    StatusMode m_statusMode = StatusMode::Reply;
    std::string m_statusReply = "OK\r\n";
    std::deque<std::string> m_outgoing;
    bool m_closeRequested = false;
    bool m_clientClosed = false;
    std::atomic<int> m_accepted{0};
    std::atomic<bool> m_stop{false};
    std::atomic<unsigned> m_port{0};
    std::thread m_thread;
};

} // namespace nettest
