#pragma once

// Event-driven sockets (IPv4, TCP and UDP) in the manner of the class library: a CAsyncSocket
// never blocks; what happens on it is reported through the virtual notifications OnReceive,
// OnSend, OnAccept, OnConnect and OnClose. CSocket (CSocket.h) adds blocking calls on top.
//
// Who owns what: a socket object owns its descriptor and closes it in Close and in its destructor.
// A socket belongs to the thread that created it (Create, or Accept for an accepted connection):
// its notifications are delivered only on that thread, and only while that thread pumps them.
//
// Driving the notifications from an application's event loop
// ------------------------------------------------------------
// Notifications of a thread's sockets are queued by the operating system and delivered when that
// thread calls CAsyncSocket::PumpNotifications(timeoutMs): it waits up to timeoutMs for the first
// notification (0 only looks, INFINITE waits for one), delivers what is pending by calling the
// sockets' On... functions on the calling thread, and returns how many it delivered.
//  - A thread without an event loop of its own calls PumpNotifications(INFINITE) (or with a
//    time-out, to check other work between calls) in a loop.
//  - An event loop built on poll, select or epoll adds CAsyncSocket::GetNotificationDescriptor()
//    (a descriptor of the calling thread, readable while notifications are pending) to its set
//    with POLLIN and calls PumpNotifications(0) whenever it is readable. The descriptor stays the
//    same for the life of the thread; do not read from it or close it.
//  - The blocking calls of CSocket (Connect, Send, Receive, Accept and their datagram forms)
//    deliver the notifications of the thread's other sockets while they wait, so an OnReceive
//    may run in the middle of one of them. The socket that is blocked gets none of its own until
//    the call returns; what is still pending for it then comes with the next pump.
// A notification is delivered once and comes again only after the socket was used: OnReceive
// after a Receive call, OnAccept after an Accept call, OnSend after a Send that would have
// blocked. OnClose comes once, when the peer has closed or reset the connection and all data has
// been read (error 0 for an orderly close, WSAECONNRESET for a reset). Out-of-band data is not
// supported; OnOutOfBandData is never called.
//
// Failures return FALSE or SOCKET_ERROR; GetLastError() then gives a WSAE* code. Sends never
// raise SIGPIPE: a send on a connection the peer has closed fails with WSAECONNRESET or
// WSAESHUTDOWN.

#include "platform/CString.h"
#include "platform/Export.h"
#include "platform/WinTypes.h"

#include <memory>

#if defined(_WIN32)
namespace lcwin {
using ::SOCKET;
using ::WSADATA;
} // namespace lcwin
#else
// The socket types are the system's own values here too; SOCK_STREAM and SOCK_DGRAM name them
// unqualified, as on Windows.
#include <sys/socket.h>

namespace lcwin {

// A socket handle; INVALID_SOCKET when there is none, SOCKET_ERROR the failed result of a call.
using SOCKET = ULONG_PTR;
constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
constexpr int SOCKET_ERROR = -1;

// The socket types of Create: TCP (SOCK_STREAM) and UDP (SOCK_DGRAM).
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_DGRAM = 2;

// Notification mask bits for Create and AsyncSelect.
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;
constexpr long FD_ALL_EVENTS = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

// Socket error codes.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;

struct WSADATA;

static_assert(SOCK_STREAM == ::SOCK_STREAM && SOCK_DGRAM == ::SOCK_DGRAM,
              "the socket types are the system's");

} // namespace lcwin

// The constants Windows defines as macros, unqualified as there.
using lcwin::INVALID_SOCKET, lcwin::SOCKET_ERROR, lcwin::FD_READ, lcwin::FD_WRITE, lcwin::FD_OOB,
    lcwin::FD_ACCEPT, lcwin::FD_CONNECT, lcwin::FD_CLOSE, lcwin::FD_ALL_EVENTS, lcwin::WSAEINTR,
    lcwin::WSAEBADF, lcwin::WSAEACCES, lcwin::WSAEFAULT, lcwin::WSAEINVAL, lcwin::WSAEMFILE,
    lcwin::WSAEWOULDBLOCK, lcwin::WSAEINPROGRESS, lcwin::WSAEALREADY, lcwin::WSAENOTSOCK,
    lcwin::WSAEMSGSIZE, lcwin::WSAEOPNOTSUPP, lcwin::WSAEAFNOSUPPORT, lcwin::WSAEADDRINUSE,
    lcwin::WSAEADDRNOTAVAIL, lcwin::WSAENETDOWN, lcwin::WSAENETUNREACH, lcwin::WSAECONNABORTED,
    lcwin::WSAECONNRESET, lcwin::WSAENOBUFS, lcwin::WSAEISCONN, lcwin::WSAENOTCONN,
    lcwin::WSAESHUTDOWN, lcwin::WSAETIMEDOUT, lcwin::WSAECONNREFUSED, lcwin::WSAEHOSTUNREACH,
    lcwin::WSANOTINITIALISED, lcwin::WSAHOST_NOT_FOUND;
#endif // _WIN32

namespace lcwin {

// Starts the socket layer for the process. Repeated calls are harmless; the record is not used
// and may be null. Always TRUE here: the sockets need no start-up of their own on this platform.
LCW_API BOOL AfxSocketInit(WSADATA* data = nullptr);

struct SocketRegistration;

class LCW_API CAsyncSocket {
public:
    // Holds no socket (m_hSocket is INVALID_SOCKET) until Create.
    CAsyncSocket();
    // A socket is not copied: it alone owns its descriptor.
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;
    // Closes the socket if it holds one.
    virtual ~CAsyncSocket();

    // Makes the socket (TCP for SOCK_STREAM, UDP for SOCK_DGRAM), binds it to the local port and
    // address when given (0 and null: any), and selects the notifications in lEvent (by default
    // all six, spelt out: the old Winsock header of a full <windows.h> has no FD_ALL_EVENTS).
    // FALSE when a socket is already held or on failure.
    BOOL Create(UINT nSocketPort = 0, int nSocketType = SOCK_STREAM,
                long lEvent = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE,
                const char* lpszSocketAddress = nullptr);
    // Changes which notifications the socket gets.
    // TRUE, or FALSE (WSAENOTSOCK) without a socket.
    BOOL AsyncSelect(long lEvent = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE);
    // Binds to the local port (0: any) and IPv4 address (null: any). TRUE, or FALSE with the
    // error (WSAEADDRINUSE, WSAEACCES for a privileged port, WSAENOTSOCK without a socket).
    BOOL Bind(UINT nSocketPort, const char* lpszSocketAddress = nullptr);
    // Listens for connections; OnAccept tells when one waits. TRUE or FALSE with the error.
    BOOL Listen(int nConnectionBacklog = 5);
    // Takes a waiting connection into `connected`, which must hold no socket; the new socket
    // belongs to the calling thread and gets all notifications.
    virtual BOOL Accept(CAsyncSocket& connected);
    // Connects to an IPv4 address or a host name. Here FALSE with WSAEWOULDBLOCK means the
    // connection is being made and OnConnect reports the outcome; CSocket blocks instead, at most
    // its blocking time-out, and closes the socket when the connection fails (CSocket.h).
    BOOL Connect(const char* lpszHostAddress, UINT nHostPort);
    // flags must be 0. The number of bytes sent or received, 0 from Receive when the peer has
    // closed, SOCKET_ERROR on failure (WSAEWOULDBLOCK when the call would have to wait).
    virtual int Send(const void* lpBuf, int nBufLen, int nFlags = 0);
    virtual int Receive(void* lpBuf, int nBufLen, int nFlags = 0);
    // One datagram to the host and port; a null or empty host is 255.255.255.255 (needs
    // SetBroadcast). The bytes sent, or SOCKET_ERROR (WSAEFAULT for a negative length or a null
    // buffer, WSAEOPNOTSUPP for flags other than 0).
    virtual int SendTo(const void* lpBuf, int nBufLen, UINT nHostPort,
                       const char* lpszHostAddress = nullptr, int nFlags = 0);
    // One datagram, with the sender's dotted IPv4 address and port; its length or SOCKET_ERROR
    // (WSAEWOULDBLOCK when none waits).
    virtual int ReceiveFrom(void* lpBuf, int nBufLen, CString& rSocketAddress, UINT& rSocketPort,
                            int nFlags = 0);
    // nHow: 0 receives, 1 sends, 2 both.
    BOOL ShutDown(int nHow = 1);
    // Closes the socket; Create may be called again. Harmless on a socket that holds none.
    virtual void Close();

    // The local or the peer's dotted IPv4 address and port; FALSE with the error when there is
    // none (WSAENOTSOCK without a socket, WSAENOTCONN for the peer of an unconnected socket).
    BOOL GetSockName(CString& rSocketAddress, UINT& rSocketPort) const;
    BOOL GetPeerName(CString& rPeerAddress, UINT& rPeerPort) const;
    // Allows datagrams to broadcast addresses.
    BOOL SetBroadcast(BOOL bEnable);
    // Sets an option of the socket, with the system's own levels, option names and value records
    // (SOL_SOCKET and SO_LINGER with a linger record of on, 0 s makes Close end the connection
    // with a reset, as a controller that loses power does). TRUE, or FALSE with the error
    // (WSAENOTSOCK without a socket, WSAEFAULT for a null value or negative length).
    BOOL SetSockOpt(int nOptionName, const void* lpOptionValue, int nOptionLen,
                    int nLevel = SOL_SOCKET);

    // The calling thread's last socket error.
    static int GetLastError();

    // Delivers the pending notifications of the calling thread's sockets, waiting up to
    // timeoutMs (INFINITE: without end) for the first; the number delivered.
    static int PumpNotifications(unsigned long timeoutMs);
    // A descriptor of the calling thread that is readable while notifications are pending.
    static int GetNotificationDescriptor();
#if defined(_WIN32)
    // On Windows, in place of the descriptor: a manual-reset event of the calling thread that is
    // set when notifications may be pending (wait on it, then PumpNotifications(0), which resets
    // it). Do not reset, set or close it.
    static HANDLE GetNotificationEvent();
#endif

    // The socket handle, as m_hSocket.
    operator SOCKET() const {
        return m_hSocket;
    } // NOLINT: used as the handle value

    // The handle of the socket held, INVALID_SOCKET when none; set by Create, Accept and Close.
    SOCKET m_hSocket;

protected:
    // The notifications, called on the socket's thread while it pumps; nErrorCode is 0 or a
    // WSAE* code. The base forms do nothing; a derived socket overrides what it needs.
    virtual void OnReceive(int nErrorCode);
    virtual void OnSend(int nErrorCode);
    virtual void OnOutOfBandData(int nErrorCode);
    virtual void OnAccept(int nErrorCode);
    virtual void OnConnect(int nErrorCode);
    virtual void OnClose(int nErrorCode);

    // The connection step of Connect; CSocket makes it wait for the outcome.
    virtual BOOL ConnectHelper(const char* lpszHostAddress, UINT nHostPort);

    // For the blocking calls of CSocket: waits until the socket is ready for `events` (bits of
    // the internal readiness set) while delivering the thread's other notifications; 0 or a
    // socket error code (WSAETIMEDOUT after timeoutMs, WSAEINTR when cancelled or closed).
    int WaitWhileBlocking(int events, DWORD timeoutMs);
    // Takes the outcome of a connection being made (0 or an error code) without notifying;
    // with ready false the attempt is given up and the socket stays unconnected.
    int CompleteConnect(bool ready);
    // Ends a blocking call of this socket that is waiting in a notification's caller.
    void RequestCancel();

private:
    friend struct SocketDispatch;
    std::shared_ptr<SocketRegistration> m_pRegistration;
};

} // namespace lcwin
