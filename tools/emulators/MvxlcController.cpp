/*
 * Plays a light controller on the network: it answers level requests over TCP and a discovery
 * query over UDP. Start makes a worker thread that owns the sockets and stays in Run until Stop;
 * received lines go through Answer, which reads or changes the level table. Other threads may call
 * Level, SetLevel and Requests, which share a mutex with Answer. The silent, forced-error, drop
 * and reset settings take effect on the worker and let a caller imitate a failing controller.
 */
#include "tools/emulators/MvxlcController.h"

#include "mvxlc/MvxlcTcp.h"
#include "mvxlc/internal/MvxlcProtocol.h"
#include "platform/CAsyncSocket.h"

#include <future>
#include <list>

namespace mvsol {

namespace {

class Connection : public lcwin::CAsyncSocket {
public:
    explicit Connection(MvxlcController& controller, std::atomic<int>& open)
        : m_controller(controller), m_open(open) {}
    // Set instead of deleting the connection, which may be inside its own callback; Run removes it
    // after the pump.
    bool m_closed = false;
    std::string m_buffer;

protected:
    void OnReceive(int) override {
        char data[512];
        const int n = Receive(data, sizeof data);
        if (n <= 0) {
            MarkClosed();
            return;
        }
        m_buffer.append(data, static_cast<size_t>(n));
        std::string line;
        // One receive may hold several lines or part of one; an unfinished line stays in m_buffer
        // for the next call.
        while (protocol::TakeLine(m_buffer, line)) {
            const std::string answer = m_controller.Answer(line);
            if (!answer.empty())
                Send(answer.data(), static_cast<int>(answer.size()));
        }
        // Whole lines are gone by now, so the limit applies to one unfinished line and keeps the
        // buffer from growing without end.
        if (m_buffer.size() > protocol::kMaxLine) {
            m_buffer.clear();
            const std::string answer = protocol::FormatError(MVXLC_ERR_PROTOCOL);
            Send(answer.data(), static_cast<int>(answer.size()));
        }
    }
    void OnClose(int) override { MarkClosed(); }

private:
    // Both a failed receive and OnClose can end up here; the flag makes the open count drop once
    // per connection.
    void MarkClosed() {
        if (!m_closed)
            --m_open;
        m_closed = true;
    }
    MvxlcController& m_controller;
    std::atomic<int>& m_open;
};

} // namespace

struct MvxlcController::Engine {
    class Listener : public lcwin::CAsyncSocket {
    public:
        explicit Listener(Engine& engine) : m_engine(engine) {}

    protected:
        void OnAccept(int) override {
            auto connection = std::make_unique<Connection>(m_engine.controller, m_engine.open);
            if (Accept(*connection)) {
                ++m_engine.accepted;
                ++m_engine.open;
                m_engine.connections.push_back(std::move(connection));
            }
        }

    private:
        Engine& m_engine;
    };

    class Discovery : public lcwin::CAsyncSocket {
    public:
        explicit Discovery(Engine& engine) : m_engine(engine) {}

    protected:
        void OnReceive(int) override {
            unsigned char data[512];
            lcwin::CString from;
            lcwin::UINT port = 0;
            const int n = ReceiveFrom(data, sizeof data, from, port);
            if (n <= 0)
                return;
            std::string query(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
            if (query != protocol::kDiscoverQuery)
                return;
            // TcpPort is already set here, since the worker stores it before it pumps
            // notifications.
            const std::string answer = protocol::FormatDeviceAnswer(
                m_engine.controller.TcpPort(), m_engine.channels, m_engine.name);
            SendTo(answer.data(), static_cast<int>(answer.size()), port, from);
        }

    private:
        Engine& m_engine;
    };

    Engine(MvxlcController& owner, std::atomic<int>& acceptedCount, std::atomic<int>& openCount,
           int channelCount, const std::string& deviceName)
        : controller(owner), accepted(acceptedCount), open(openCount), channels(channelCount),
          name(deviceName), listener(*this), discovery(*this) {}

    MvxlcController& controller;
    std::atomic<int>& accepted;
    std::atomic<int>& open;
    int channels;
    std::string name;
    std::list<std::unique_ptr<Connection>> connections;
    Listener listener;
    Discovery discovery;
};

MvxlcController::MvxlcController() : MvxlcController(Options{}) {}

// A zero or negative channel count gives an empty table; without the test, a negative count would
// turn into a huge size in the cast.
MvxlcController::MvxlcController(const Options& options)
    : m_options(options),
      m_levels(static_cast<size_t>(options.channels > 0 ? options.channels : 0), 0) {}

MvxlcController::~MvxlcController() {
    Stop();
}

bool MvxlcController::Start(const char* address, unsigned tcpPort, unsigned udpPort) {
    // A thread that was started stays joinable until Stop, so a second Start fails and leaves the
    // running one alone.
    if (m_thread.joinable())
        return false;
    lcwin::AfxSocketInit(nullptr);
    m_stop = false;
    auto engine =
        std::make_shared<Engine>(*this, m_accepted, m_open, m_options.channels, m_options.name);
    std::promise<bool> started;
    std::future<bool> ready = started.get_future();
    const std::string host = address ? address : "127.0.0.1";
    m_thread =
        std::thread([this, engine, host, tcpPort, udpPort, started = std::move(started)]() mutable {
            // The sockets are made here so that their notifications come to this thread.
            bool ok = engine->listener.Create(tcpPort, SOCK_STREAM, FD_ACCEPT, host.c_str()) &&
                      engine->listener.Listen(16) &&
                      engine->discovery.Create(udpPort, SOCK_DGRAM, FD_READ, host.c_str());
            lcwin::CString bound;
            lcwin::UINT port = 0;
            // With port 0 the system picks a free one, and this reads back the real number.
            if (ok && engine->listener.GetSockName(bound, port))
                m_tcpPort = port;
            if (ok && engine->discovery.GetSockName(bound, port))
                m_udpPort = port;
            // Releases Start after the ports are stored, so a caller that sees true can read them
            // at once.
            started.set_value(ok);
            if (ok)
                Run(engine);
            engine->connections.clear();
            engine->listener.Close();
            engine->discovery.Close();
        });
    if (!ready.get()) {
        m_thread.join();
        return false;
    }
    return true;
}

void MvxlcController::Run(std::shared_ptr<Engine> engine) {
    while (!m_stop) {
        lcwin::CAsyncSocket::PumpNotifications(20);
        // exchange reads and clears the request in one step, so a request made during this round
        // isn't lost.
        if (m_resetRequested.exchange(false)) {
            const linger hard{1, 0}; // closing now sends a reset
            for (auto& connection : engine->connections)
                connection->SetSockOpt(SO_LINGER, &hard, sizeof hard);
            m_dropRequested = true;
        }
        if (m_dropRequested.exchange(false)) {
            // Connections already marked closed have been counted off: with three held and one of
            // them closed, m_open goes from 2 to 0.
            for (auto& connection : engine->connections)
                if (!connection->m_closed)
                    --m_open;
            engine->connections.clear();
        }
        engine->connections.remove_if(
            [](const std::unique_ptr<Connection>& c) { return c->m_closed; });
    }
}

void MvxlcController::Stop() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

int MvxlcController::Level(int channel) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (channel < 0 || channel >= static_cast<int>(m_levels.size()))
        return -1;
    return m_levels[static_cast<size_t>(channel)];
}

// Unlike a request over TCP, the level isn't checked against maxLevel; a channel out of range is
// ignored.
void MvxlcController::SetLevel(int channel, int level) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (channel >= 0 && channel < static_cast<int>(m_levels.size()))
        m_levels[static_cast<size_t>(channel)] = level;
}

std::vector<std::string> MvxlcController::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Holds the non-recursive mutex throughout, so it must use m_levels directly and not call Level or
// SetLevel. The line is recorded first, so Requests shows it even when it goes unanswered or
// fails.
std::string MvxlcController::Answer(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(line);
    if (m_silent)
        return std::string();
    if (const int forced = m_forcedError)
        return protocol::FormatError(forced);
    const protocol::Request request = protocol::ParseRequest(line);
    if (request.verb == protocol::Verb::Invalid)
        return protocol::FormatError(MVXLC_ERR_PROTOCOL);
    // With four channels, 0 to 3 pass and 4 gives the channel error, whatever the level.
    if (request.channel < 0 || request.channel >= static_cast<int>(m_levels.size()))
        return protocol::FormatError(MVXLC_ERR_CHANNEL);
    if (request.verb == protocol::Verb::Get)
        return protocol::FormatOkValue(m_levels[static_cast<size_t>(request.channel)]);
    if (request.level < 0 || request.level > m_options.maxLevel)
        return protocol::FormatError(MVXLC_ERR_LEVEL);
    m_levels[static_cast<size_t>(request.channel)] = request.level;
    return protocol::FormatOk();
}

} // namespace mvsol
