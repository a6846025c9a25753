#pragma once

// The TCP client of the MVSol controllers' client library mvxlc (our own implementation of the
// maker's library). One object holds one connection to one controller and speaks the library's
// line protocol (see mvxlc/README.md): a request line, one reply line.
//
// Threads: the calls block the calling thread until the reply has come or the time-out has
// passed; while they wait, the notifications of that thread's other sockets are delivered. One
// object must not be used by two threads at once.
//
// Results: 0 for done, otherwise one of the codes below.

#include "platform/Export.h"

#include <memory>
#include <string>

namespace lcwin {
class CSocket;
}

// The client library of the MVSol controllers, mvxlc: TCP commands and UDP discovery.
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

constexpr unsigned kMvxlcTcpPort = 7500;       // the controller's command port
constexpr unsigned kMvxlcDiscoveryPort = 7501; // the controller's UDP discovery port
// How long a request waits for its reply unless SetTimeout says otherwise.
constexpr unsigned kMvxlcDefaultTimeoutMs = 2000;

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

    // Connects to the controller (an IPv4 address or a host name) on its command port.
    int Open(const char* host, unsigned port = kMvxlcTcpPort);
    // Closes the connection; harmless when none is open.
    void Close();
    // Whether a connection is open (a fault closes it).
    bool IsOpen() const;
    // How long one request waits for its reply.
    void SetTimeout(unsigned timeoutMs) { m_timeoutMs = timeoutMs; }

    // Sets a channel's level. Channels and levels are the controller's own (0 .. its last).
    int SetBrightness(int channel, int level);
    // Reads a channel's level into *level; *level is untouched on failure.
    int GetBrightness(int channel, int* level);

private:
    int Transact(const std::string& request, std::string& reply);

    std::unique_ptr<lcwin::CSocket> m_socket;
    std::string m_pending; // bytes after the last complete reply line
    unsigned m_timeoutMs;
};

} // namespace mvsol
