#pragma once

// The controller side of the mvxlc protocol: a stand-in MVSol controller that listens for the
// client library on a TCP port and answers discovery queries on a UDP port, keeping a level per
// channel. The tests and the controller emulators use it; it ships with the emulators, not with the
// driver library.
//
// It runs on a thread of its own, which owns all its sockets; the other members may be called
// from any thread. Faults can be injected: an error code for every request, silence, dropped
// connections.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mvsol {

class MvxlcController {
public:
    struct Options {
        int channels = 4;
        int maxLevel = 255;
        std::string name = "MVSOL-EMU";
    };

    MvxlcController();
    explicit MvxlcController(const Options& options);
    MvxlcController(const MvxlcController&) = delete;
    MvxlcController& operator=(const MvxlcController&) = delete;
    ~MvxlcController();

    // Listens on address (TCP and UDP; port 0 picks a free one). False when a port cannot be had.
    bool Start(const char* address = "127.0.0.1", unsigned tcpPort = 0, unsigned udpPort = 0);
    void Stop();
    unsigned TcpPort() const { return m_tcpPort; }
    unsigned UdpPort() const { return m_udpPort; }

    int Level(int channel) const;
    void SetLevel(int channel, int level);
    // Every request is answered "ERR code" (0: normal answers again).
    void SetForcedError(int code) { m_forcedError = code; }
    // Requests are read and not answered.
    void SetSilent(bool silent) { m_silent = silent; }
    // Closes every client connection at the next turn of the controller's thread.
    void DropConnections() { m_dropRequested = true; }
    // Ends every client connection with a reset instead, as a controller that loses power.
    void ResetConnections() { m_resetRequested = true; }
    // The request lines received, oldest first, and how many connections were accepted.
    std::vector<std::string> Requests() const;
    int Accepted() const { return m_accepted; }
    int OpenConnections() const { return m_open; }

    // The answer line (with its end) to one request line; changes the levels for SET.
    std::string Answer(const std::string& line);

private:
    struct Engine;
    void Run(std::shared_ptr<Engine> engine);

    Options m_options;
    mutable std::mutex m_mutex;
    std::vector<int> m_levels;
    std::vector<std::string> m_requests;
    std::atomic<int> m_forcedError{0};
    std::atomic<bool> m_silent{false};
    std::atomic<bool> m_dropRequested{false};
    std::atomic<bool> m_resetRequested{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_open{0};
    std::atomic<unsigned> m_tcpPort{0};
    std::atomic<unsigned> m_udpPort{0};
    std::thread m_thread;
};

} // namespace mvsol
