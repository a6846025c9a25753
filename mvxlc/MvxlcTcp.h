#pragma once

// The TCP client of the MVSol controllers' client library mvxlc (our own implementation of the
// maker's library). One object holds one connection to one controller and speaks the library's
// line protocol (see mvxlc/README.md): a request line, one reply line.
//
// Threads: the calls block the calling thread until the reply has come or the time-out has
// passed; while they wait, the notifications of that thread's other sockets are delivered. The
// connection belongs to the thread that opened it; one object must not be used by two threads at
// once.
//
// A lost connection is given up, never hidden: when the client finds the connection closed,
// reset or failed (a send or receive that fails, the controller closing the line, no reply in
// time, a reply it cannot read), it closes the connection, later calls return
// MVXLC_ERR_NOT_CONNECTED until Open succeeds again, and the connection-lost handler is called.
// An idle connection that the controller closes or resets is seen too, as soon as the thread that
// opened it pumps its socket notifications (lcwin::CAsyncSocket::PumpNotifications, or any
// blocking socket call of that thread).
//
// Results: 0 for done, otherwise one of the codes below.

#include "platform/Export.h"

#include <functional>
#include <memory>
#include <string>

namespace mvsol {

// The results of the library's calls: 0 done, else what went wrong.
enum MvxlcResult : int {
    // Done.
    MVXLC_OK = 0,
    MVXLC_ERR_NOT_CONNECTED = 1, // no connection (never opened, closed, or dropped after a fault)
    MVXLC_ERR_IO = 2,            // sending or receiving failed, or the controller closed the line
    MVXLC_ERR_TIMEOUT = 3,       // no reply in time; the connection is closed
    MVXLC_ERR_PROTOCOL = 4,      // a reply the library cannot read, or a request it refused
    MVXLC_ERR_CHANNEL = 5,       // the controller has no such channel
    MVXLC_ERR_LEVEL = 6,         // the level is outside the controller's range
    MVXLC_ERR_ARGUMENT = 7,      // a null output pointer or an empty address
    MVXLC_ERR_ADDRESS = 8,       // the controller could not be reached at that address
    MVXLC_ERR_BUSY = 9,          // the controller is busy and refused the request
};

constexpr unsigned kMvxlcTcpPort = 7500;                 // the controller's command port
constexpr unsigned kMvxlcDiscoveryPort = 7501;           // the controller's UDP discovery port
constexpr unsigned kMvxlcDefaultTimeoutMs = 2000;        // one request and its reply
constexpr unsigned kMvxlcDefaultConnectTimeoutMs = 3000; // Open's wait for the connection

// A short English text for a result code.
LC_API const char* MvxlcResultText(int result);

class LC_API MvxlcTcp {
public:
    // No connection; the reply time-out is kMvxlcDefaultTimeoutMs. One object owns one connection
    // and is not copied; the destructor closes it.
    MvxlcTcp();
    MvxlcTcp(const MvxlcTcp&) = delete;
    MvxlcTcp& operator=(const MvxlcTcp&) = delete;
    virtual ~MvxlcTcp();

    // Connects to the controller (an IPv4 address or a host name) on its command port, waiting
    // at most the connect time-out for the controller to take the connection. 0 when connected;
    // MVXLC_ERR_ARGUMENT for an empty host, MVXLC_ERR_IO when no socket could be made,
    // MVXLC_ERR_ADDRESS when the controller could not be reached in time (refused, unreachable,
    // or the time-out passed, as when its accept queue is full). A connection held before is
    // closed first (without calling the connection-lost handler).
    int Open(const char* host, unsigned port = kMvxlcTcpPort);
    // Closes the connection, if any; the connection-lost handler is not called.
    void Close();
    // Whether the client holds a connection (false after it gave a lost one up).
    bool IsOpen() const;
    // How long one request waits for its reply (kMvxlcDefaultTimeoutMs unless set).
    void SetTimeout(unsigned timeoutMs) { m_timeoutMs = timeoutMs; }
    // How long Open waits for the connection to be made (kMvxlcDefaultConnectTimeoutMs unless
    // set; 0xFFFFFFFF waits as long as the system tries).
    void SetConnectTimeout(unsigned timeoutMs) { m_connectTimeoutMs = timeoutMs; }
    unsigned GetConnectTimeout() const { return m_connectTimeoutMs; }
    // Called, on the thread that opened the connection, each time the client gives up a
    // connection it found lost (see above); not for Close, Open or the destructor. The handler
    // must not destroy the client. An empty handler removes it.
    void SetConnectionLostHandler(std::function<void()> handler);

    // Sets a channel's level. Channels and levels are the controller's own (0 .. its last).
    int SetBrightness(int channel, int level);
    // Reads a channel's level into *level; *level is untouched on failure.
    int GetBrightness(int channel, int* level);

private:
    class LinkSocket;

    int Transact(const std::string& request, std::string& reply);
    // Closes a connection found lost, forgets pending bytes and calls the handler; nothing when
    // no connection is open.
    void LoseConnection();
    // Takes bytes that came while no request waited (the socket's read notification).
    void TakeUnasked();

    std::unique_ptr<LinkSocket> m_socket;
    std::string m_pending; // bytes after the last complete reply line
    unsigned m_timeoutMs;
    unsigned m_connectTimeoutMs;
    std::function<void()> m_onLost;
};

} // namespace mvsol
