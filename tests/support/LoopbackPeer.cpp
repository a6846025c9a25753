/*
 * Serves loopback connections from one polling thread that Start launches and Stop joins. Callers
 * never touch a connection: they leave the answer mode, bytes to send or a reset request under
 * m_mutex, and Run picks these up on a later pass. Results travel back through m_received and the
 * atomic counters, and m_changed wakes the callers that sleep in WaitFor.
 */
#include "LoopbackPeer.h"

#include <chrono>
#include <functional>

LoopbackPeer::~LoopbackPeer() {
    Stop();
}

bool LoopbackPeer::Start(int port, unsigned retryMs) {
    if (m_thread.joinable())
        return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryMs);
    std::string error;
    while (!m_listener.Listen("127.0.0.1", port, error)) {
        // The deadline is looked at after a failed attempt, so Listen is tried at least once even
        // with retryMs 0.
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    m_port = m_listener.Port();
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void LoopbackPeer::Stop() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    // Closed after the join, because Run uses the listener until its loop ends.
    m_listener.Close();
}

void LoopbackPeer::Run() {
    std::vector<lcwin::EmulatorConnection> connections;
    char buffer[4096];
    while (!m_stop) {
        const int openBefore = m_open;
        // Every waiting peer first: the listener's queue is short.
        for (;;) {
            // With no connection yet, the pause is left to Accept; later the short sleep at the
            // end of the pass takes over, so waiting here cannot delay reads.
            lcwin::EmulatorConnection c = m_listener.Accept(connections.empty() ? 20 : 0);
            if (!c.IsOpen())
                break;
            connections.push_back(std::move(c));
            ++m_accepted;
            ++m_open;
            // The counters are atomic, yet the lock is needed: without it the notification could
            // fall between a waiter's check of its condition and its sleep, and be lost.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_changed.notify_all();
        }
        std::deque<std::string> outgoing;
        bool reset = false;
        {
            // Requests are taken whether or not the newest connection is open; if it is not, they
            // are dropped, not kept for the next one. Bytes queued before a reset in the same pass
            // are written first.
            std::lock_guard<std::mutex> lock(m_mutex);
            outgoing.swap(m_outgoing);
            reset = m_resetRequested;
            m_resetRequested = false;
        }
        if (!connections.empty() && connections.back().IsOpen()) {
            for (const std::string& bytes : outgoing)
                connections.back().Write(bytes.data(), bytes.size());
            if (reset) {
                connections.back().Reset();
                --m_open;
            }
        }
        bool idle = true;
        for (lcwin::EmulatorConnection& c : connections) {
            if (!c.IsOpen())
                continue;
            const long n = c.Read(buffer, sizeof buffer, 0);
            if (n < 0) {
                c.Close();
                --m_open;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_changed.notify_all();
                continue;
            }
            if (n == 0)
                continue;
            idle = false;
            const std::string in(buffer, static_cast<size_t>(n));
            StatusAnswer answer;
            std::string reply;
            {
                // The bytes are recorded before any reply goes out, so a client that has its reply
                // finds its command in Received(). Copying the answer lets the write happen
                // without the lock.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received += in;
                answer = m_answer;
                reply = m_reply;
                m_changed.notify_all();
            }
            if (in.find("*SV\r\n") == std::string::npos)
                continue;
            // Silent matches neither branch: the command is recorded and nothing is sent.
            if (answer == StatusAnswer::Reply) {
                c.Write(reply.data(), reply.size());
            } else if (answer == StatusAnswer::Reset) {
                c.Reset();
                --m_open;
            }
        }
        // The resets above lower m_open without notifying, so a pass that changed the count wakes
        // the waiters here.
        if (m_open != openBefore) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_changed.notify_all();
        }
        if (idle && !connections.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void LoopbackPeer::SetStatusAnswer(StatusAnswer answer, const std::string& reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = answer;
    m_reply = reply;
}

void LoopbackPeer::SendToNewest(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outgoing.push_back(bytes);
}

void LoopbackPeer::ResetNewest() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_resetRequested = true;
}

std::string LoopbackPeer::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void LoopbackPeer::ClearReceived() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
}

bool LoopbackPeer::WaitFor(const std::function<bool()>& done, unsigned timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition runs with m_mutex held, so it may read m_received directly but must not call
    // Received(), which would lock again.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

bool LoopbackPeer::WaitForAccepted(int count, unsigned timeoutMs) const {
    return WaitFor([&] { return m_accepted >= count; }, timeoutMs);
}

bool LoopbackPeer::WaitForReceived(size_t size, unsigned timeoutMs) const {
    return WaitFor([&] { return m_received.size() >= size; }, timeoutMs);
}

bool LoopbackPeer::WaitForOpen(int count, unsigned timeoutMs) const {
    return WaitFor([&] { return m_open == count; }, timeoutMs);
}
