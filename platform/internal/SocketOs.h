#pragma once

// The operating-system side of the socket classes: plain calls over descriptors, every one
// non-blocking, each returning 0 or a socket error code (the WSAE* values of CAsyncSocket.h).
// The classes keep the state and the notification logic; nothing here knows about them.

#include <cstdint>
#include <string>

namespace lcwin::sockos {

// Readiness bits, for waits and for the per-thread poller.
constexpr int kReadable = 1;
constexpr int kWritable = 2;
constexpr int kError = 4;
constexpr int kHangUp = 8;      // both directions are gone
constexpr int kPeerClosed = 16; // the peer has closed its sending side

// type: 1 stream, 2 datagram. Stream sockets send without Nagle delay.
int CreateSocket(int type, int& fd);
void CloseSocket(int fd);
// address: a dotted IPv4 address, a host name, or null/empty for any.
int Bind(int fd, const char* address, unsigned port);
int Listen(int fd, int backlog);
// Takes a pending connection; WSAEWOULDBLOCK when there is none.
int Accept(int fd, int& newFd, std::string& peerAddress, unsigned& peerPort);
// 0 when connected at once, WSAEWOULDBLOCK while the connection is being made.
int StartConnect(int fd, const char* host, unsigned port);
// The outcome of a connection that was being made (0 or an error code).
int PendingError(int fd);
int Send(int fd, const void* data, int size, int& sent);
// got 0 means the peer closed the connection.
int Receive(int fd, void* data, int size, int& got);
int SendTo(int fd, const void* data, int size, const char* host, unsigned port, int& sent);
int ReceiveFrom(int fd, void* data, int size, int& got, std::string& fromAddress,
                unsigned& fromPort);
// how: 0 receives, 1 sends, 2 both.
int ShutDown(int fd, int how);
int LocalName(int fd, std::string& address, unsigned& port);
int PeerName(int fd, std::string& address, unsigned& port);
int SetBroadcast(int fd, bool enable);
// An option in the system's own terms (level, name, value record).
int SetOption(int fd, int level, int name, const void* value, int length);
// Bytes waiting to be read (0 at end of stream).
int BytesAvailable(int fd, int& count);

// Waits for `events` on fd or for the poller descriptor to become readable; timeoutMs < 0 waits
// without end. revents receives the readiness of fd, pollerReady whether the poller has work.
// WSAETIMEDOUT when neither happened in time.
int WaitReady(int fd, int events, int pollerFd, long long timeoutMs, int& revents,
              bool& pollerReady);

// The per-thread poller: one descriptor that becomes readable when any of its sockets is ready
// for what it was registered for; each socket carries a key of the caller's choice.
int CreatePoller(int& pollerFd);
void ClosePoller(int pollerFd);
// events 0 keeps the socket registered but quiet.
int PollerAdd(int pollerFd, int fd, int events, std::uint64_t key);
int PollerModify(int pollerFd, int fd, int events, std::uint64_t key);
void PollerRemove(int pollerFd, int fd);
struct PollerEvent {
    std::uint64_t key;
    int revents;
};
// Number of events stored (0 when none came in time), or -1 with the error in error.
int PollerWait(int pollerFd, PollerEvent* events, int maxEvents, long long timeoutMs, int& error);

#if defined(_WIN32)
// The event object a poller sets when one of its sockets may have become ready.
void* PollerEventHandle(int pollerFd);
#endif

} // namespace lcwin::sockos
