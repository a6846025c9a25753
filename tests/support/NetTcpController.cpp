/*
 * Runs a scripted TCP server on one thread, which creates, pumps and closes its sockets. The
 * test's thread leaves outgoing bytes and a close request under m_mutex, and Run picks them up
 * after a round of notifications. News travels the other way through the socket callbacks, which
 * update the received bytes, the accept count and the closed flag under the same mutex and notify
 * m_changed to wake the WaitFor calls. Start returns once the thread has reported whether it is
 * listening, and Stop ends the loop and joins.
 */
#include "support/NetTcpController.h"

#include "platform/CAsyncSocket.h"

#include <chrono>
#include <future>

namespace nettest {

namespace {

class Connection : public lcwin::CAsyncSocket {
public:
    explicit Connection(NetTcpController::Engine& engine) : m_engine(engine) {}
    // Tells Run to stop sending on a closed socket; the object itself stays until the next accept
    // replaces it or the thread ends.
    bool m_closed = false;

protected:
    void OnReceive(int) override;
    void OnClose(int) override;

private:
    NetTcpController::Engine& m_engine;
};

class Listener : public lcwin::CAsyncSocket {
public:
    explicit Listener(NetTcpController::Engine& engine) : m_engine(engine) {}

protected:
    void OnAccept(int) override;

private:
    NetTcpController::Engine& m_engine;
};

} // namespace

// Lives on the controller thread's stack, so both sockets are created and destroyed on the thread
// that pumps them.
struct NetTcpController::Engine {
    explicit Engine(NetTcpController& owner) : controller(owner), listener(*this) {}
    NetTcpController& controller;
    std::unique_ptr<Connection> client; // the newest connection; older ones are dropped
    Listener listener;
};

namespace {

void Connection::OnReceive(int) {
    char data[512];
    const int n = Receive(data, sizeof data);
    NetTcpController& c = m_engine.controller;
    // An error (negative) ends the connection just as an orderly close (0) does, so
    // WaitForClientClosed wakes in both cases.
    if (n <= 0) {
        OnClose(0);
        return;
    }
    std::string reply;
    bool close = false;
    {
        std::lock_guard<std::mutex> lock(c.m_mutex);
        c.m_received.append(data, static_cast<size_t>(n));
        if (std::string(data, static_cast<size_t>(n)).find("*SV\r\n") != std::string::npos) {
            if (c.m_statusMode == NetTcpController::StatusMode::Reply)
                reply = c.m_statusReply;
            else if (c.m_statusMode == NetTcpController::StatusMode::CloseWithoutReply)
                close = true;
        }
        c.m_changed.notify_all();
    }
    // The reply was copied under the lock and is sent after its release, so the mutex is not held
    // across a socket call.
    if (!reply.empty())
        Send(reply.data(), static_cast<int>(reply.size()));
    // m_clientClosed stays untouched here, since this side hangs up and WaitForClientClosed
    // reports the client's close.
    if (close) {
        Close();
        m_closed = true;
    }
}

void Connection::OnClose(int) {
    NetTcpController& c = m_engine.controller;
    Close();
    m_closed = true;
    std::lock_guard<std::mutex> lock(c.m_mutex);
    c.m_clientClosed = true;
    c.m_changed.notify_all();
}

void Listener::OnAccept(int) {
    auto connection = std::make_unique<Connection>(m_engine);
    if (!Accept(*connection))
        return;
    // Destroys the previous connection. When Accept fails, the return above leaves that one in
    // place.
    m_engine.client = std::move(connection);
    NetTcpController& c = m_engine.controller;
    std::lock_guard<std::mutex> lock(c.m_mutex);
    // The flag describes the newest connection, so a close seen on an earlier one must not satisfy
    // a later wait.
    c.m_clientClosed = false;
    ++c.m_accepted;
    c.m_changed.notify_all();
}

} // namespace

NetTcpController::~NetTcpController() {
    Stop();
}

bool NetTcpController::Start(unsigned port, unsigned retryMs) {
    if (m_thread.joinable())
        return false;
    m_stop = false;
    std::promise<bool> started;
    std::future<bool> ready = started.get_future();
    m_thread = std::thread([this, port, retryMs, started = std::move(started)]() mutable {
        Engine engine(*this);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryMs);
        bool ok = false;
        // Tries at least once, even with retryMs 0. With 250 and instant failures the tries fall
        // at about 0, 100, 200 and 300 ms, as the deadline is checked after a try.
        for (;;) {
            ok = engine.listener.Create(port, SOCK_STREAM, FD_ACCEPT, "127.0.0.1") &&
                 engine.listener.Listen(8);
            if (ok || std::chrono::steady_clock::now() >= until)
                break;
            engine.listener.Close();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        lcwin::CString address;
        lcwin::UINT bound = 0;
        // Stored before the promise is set, so Port() is ready when Start returns true; it matters
        // for port 0, where the system picks the number.
        if (ok && engine.listener.GetSockName(address, bound))
            m_port = bound;
        started.set_value(ok);
        if (ok)
            Run(engine);
        engine.client.reset();
        engine.listener.Close();
    });
    // Joining after a failure leaves m_thread not joinable, which lets Start be called again.
    if (!ready.get()) {
        m_thread.join();
        return false;
    }
    return true;
}

void NetTcpController::Run(Engine& engine) {
    while (!m_stop) {
        lcwin::CAsyncSocket::PumpNotifications(10);
        std::deque<std::string> outgoing;
        bool close = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Takes the whole queue at once. Bytes found while no client is open are dropped here,
            // not kept for the next connection.
            outgoing.swap(m_outgoing);
            close = m_closeRequested;
            m_closeRequested = false;
        }
        if (engine.client && !engine.client->m_closed) {
            for (const std::string& bytes : outgoing)
                engine.client->Send(bytes.data(), static_cast<int>(bytes.size()));
            // Closing comes after the sends, so SendToClient("a") followed by CloseClient()
            // delivers "a" to the socket first.
            if (close) {
                engine.client->Close();
                engine.client->m_closed = true;
            }
        }
    }
}

void NetTcpController::Stop() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

// An empty reply in Reply mode sends nothing, the same as Silent.
void NetTcpController::SetStatusReply(StatusMode mode, const std::string& reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statusMode = mode;
    m_statusReply = reply;
}

void NetTcpController::SendToClient(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outgoing.push_back(bytes);
}

void NetTcpController::CloseClient() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closeRequested = true;
}

std::string NetTcpController::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void NetTcpController::ClearReceived() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
}

// Counts from the last ClearReceived: after 5 bytes, a clear and 3 more, a size of 4 keeps
// waiting. Bytes already there satisfy it at once.
bool NetTcpController::WaitForReceived(size_t size, unsigned timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_received.size() >= size; });
}

bool NetTcpController::WaitForReceivedText(const std::string& text, unsigned timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_received.find(text) != std::string::npos; });
}

// The count runs over the controller's whole life and a restart does not reset it, so the second
// connection needs a count of 2.
bool NetTcpController::WaitForAccepted(int count, unsigned timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_accepted >= count; });
}

bool NetTcpController::WaitForClientClosed(unsigned timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_clientClosed; });
}

} // namespace nettest
