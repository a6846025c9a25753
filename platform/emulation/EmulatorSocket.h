#pragma once

// The server side of a TCP connection, for controller emulators that stand in for networked
// controllers on loopback: listen on an address and port, accept one peer, read with a time-out,
// write, and end a connection with a reset (the way a controller that loses power drops it).
// The application-facing socket classes are clients; this is deliberately separate and small.
//
// Each object owns its descriptor and closes it in its destructor.

#include <cstddef>
#include <string>

namespace lcwin {

class EmulatorConnection {
public:
    EmulatorConnection() = default;
    explicit EmulatorConnection(int fd) : m_fd(fd) {}
    EmulatorConnection(EmulatorConnection&& other) noexcept;
    EmulatorConnection& operator=(EmulatorConnection&& other) noexcept;
    EmulatorConnection(const EmulatorConnection&) = delete;
    EmulatorConnection& operator=(const EmulatorConnection&) = delete;
    ~EmulatorConnection();

    bool IsOpen() const { return m_fd >= 0; }
    // Bytes read (> 0), 0 when the time-out passed, -1 when the peer closed or the read failed.
    long Read(void* buffer, size_t size, unsigned long timeoutMs);
    // Writes every byte; false when the connection failed.
    bool Write(const void* data, size_t size);
    // Closes with a reset instead of an orderly end.
    void Reset();
    void Close();

private:
    int m_fd = -1;
};

class EmulatorListener {
public:
    EmulatorListener() = default;
    EmulatorListener(const EmulatorListener&) = delete;
    EmulatorListener& operator=(const EmulatorListener&) = delete;
    ~EmulatorListener();

    // Listens on an IPv4 address and port (0 = any free port); the error text says why not.
    bool Listen(const char* host, int port, std::string& error);
    int Port() const { return m_port; }
    bool IsListening() const { return m_fd >= 0; }
    // Waits up to the time-out for a peer; an unopened connection when none came.
    EmulatorConnection Accept(unsigned long timeoutMs);
    void Close();

private:
    int m_fd = -1;
    int m_port = 0;
};

// Moves the calling process into a new user and network namespace of its own, with the loopback
// interface up, so that it may listen on ports below 1024 without privileges. The process must
// not have started threads yet. False with the reason when the system does not allow it.
bool EnterPrivateNetworkNamespace(std::string& error);

} // namespace lcwin
