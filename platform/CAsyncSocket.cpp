/*
 * Turns the readiness reported by a per-thread poller into handler calls on that thread's socket
 * objects. Create and Accept enter a socket in the calling thread's hub under a new key; the
 * poller returns that key with an event, and delivery looks the socket up by it before calling a
 * handler. What is watched is computed from the registration's flags, so code changes the flags
 * first and then calls UpdateInterest. A blocking wait silences its own socket but goes on serving
 * the thread's others.
 */
#include "platform/CAsyncSocket.h"

#include "platform/internal/Clock.h"
#include "platform/internal/Kernel.h"
#include "platform/internal/SocketOs.h"
#include "platform/internal/WireTraceInternal.h"

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lcwin {

using namespace sockos;

// The sockets of one thread and the poller that watches them. Sockets refer to it by a shared
// pointer, so a socket that outlives its thread still closes cleanly.
struct ThreadHub {
    std::mutex mutex; // guards sockets: a socket may be closed from another thread
    int pollerFd = -1;
    // Looked up by key, so an event fetched before a socket was closed finds no entry here, where
    // a pointer kept in the event would dangle.
    std::unordered_map<std::uint64_t, CAsyncSocket*> sockets;
    ~ThreadHub() { ClosePoller(pollerFd); }
};

// The notification state of one open socket. Only the owning thread changes it, except Close.
struct SocketRegistration {
    std::shared_ptr<ThreadHub> hub;
    std::uint64_t key = 0;
    int fd = -1;
    int type = SOCK_STREAM;
    long mask = 0;
    bool listening = false;
    bool connecting = false;
    bool connected = false;
    // Cleared when a read notification is raised and set again by Receive or ReceiveFrom, so
    // unread data does not notify at every pump.
    bool readEnabled = true;
    bool acceptEnabled = true;
    // One-shot: set when a connection is made or a send would block, cleared just before OnSend.
    bool writeArmed = false;
    bool closeDelivered = false;
    bool quietUntilRead = false; // the line failed while a read notification was outstanding
    bool cancel = false;
    bool inPoller = false;
    int interest = 0;
    // A count, not a flag, since a handler run during one blocking wait may start another wait on
    // the same socket.
    int blocking = 0;
    std::string channel; // "address:port" of the peer, for the wire trace
};

namespace {

std::atomic<std::uint64_t> g_nextKey{1};

std::shared_ptr<ThreadHub> CurrentHub(int& error) {
    thread_local std::shared_ptr<ThreadHub> t_hub;
    error = 0;
    if (!t_hub) {
        auto hub = std::make_shared<ThreadHub>();
        if ((error = CreatePoller(hub->pollerFd)) != 0)
            return nullptr;
        t_hub = hub;
    }
    return t_hub;
}

// Example: a connected stream with mask FD_READ and both readEnabled and writeArmed set gives
// kReadable | kPeerClosed; kWritable stays out because the mask lacks FD_WRITE.
int Interest(const SocketRegistration& r) {
    if (r.blocking > 0 || r.closeDelivered || r.quietUntilRead || r.fd < 0)
        return 0;
    if (r.connecting)
        return kWritable; // the outcome is tracked whatever the mask says
    if (r.listening)
        return r.acceptEnabled && (r.mask & FD_ACCEPT) ? kReadable : 0;
    if (r.type == SOCK_STREAM && !r.connected)
        return 0;
    int events = 0;
    // FD_CLOSE needs read interest too, because DeliverOne recognises a close by a readable socket
    // with no bytes available.
    if (r.readEnabled && (r.mask & (FD_READ | FD_CLOSE)))
        events |= kReadable | (r.type == SOCK_STREAM ? kPeerClosed : 0);
    if (r.writeArmed && (r.mask & FD_WRITE))
        events |= kWritable;
    return events;
}

// A socket with nothing to wait for leaves the poller: errors and hang-ups are always reported
// for registered descriptors and would otherwise keep the thread's descriptor readable.
void UpdateInterest(SocketRegistration& r) {
    const int want = Interest(r);
    // Equal interest alone is not enough to stop: after a failed PollerAdd, interest holds want
    // but inPoller is false, and this test lets the next call try the add again.
    if (want == r.interest && (want == 0) == !r.inPoller)
        return;
    if (want == 0) {
        if (r.inPoller)
            PollerRemove(r.hub->pollerFd, r.fd);
        r.inPoller = false;
    } else if (!r.inPoller) {
        r.inPoller = PollerAdd(r.hub->pollerFd, r.fd, want, r.key) == 0;
    } else {
        PollerModify(r.hub->pollerFd, r.fd, want, r.key);
    }
    r.interest = want;
}

int Fail(int code) {
    SetLastError(static_cast<DWORD>(code));
    return code;
}

// The BOOL result of a call that gave an error code: TRUE for 0, else FALSE with the code stored.
BOOL Done(int error) {
    if (error) {
        Fail(error);
        return FALSE;
    }
    return TRUE;
}

std::string ChannelOf(const std::string& address, unsigned port) {
    return address + ":" + std::to_string(port);
}

} // namespace

// Enters new sockets and delivers their notifications; a friend of the socket class so that it may
// set a socket's registration and call its handlers.
struct SocketDispatch {
    static CAsyncSocket* Lookup(ThreadHub& hub, std::uint64_t key) {
        // The lock is released before a handler runs, because Close, which a handler may call,
        // takes the same mutex.
        std::lock_guard<std::mutex> lock(hub.mutex);
        auto it = hub.sockets.find(key);
        return it == hub.sockets.end() ? nullptr : it->second;
    }

    // The registration of a socket that is still the one the key was issued for.
    static std::shared_ptr<SocketRegistration> Current(ThreadHub& hub, std::uint64_t key,
                                                       CAsyncSocket*& socket) {
        socket = Lookup(hub, key);
        if (!socket || !socket->m_pRegistration || socket->m_pRegistration->key != key)
            return nullptr;
        // The shared pointer keeps the registration alive even if the handler about to run closes
        // or destroys the socket.
        return socket->m_pRegistration;
    }

    static int DeliverOne(ThreadHub& hub, const PollerEvent& ev) {
        CAsyncSocket* s = nullptr;
        auto reg = Current(hub, ev.key, s);
        // An earlier handler in the same batch may have closed this socket or cleared its mask
        // with AsyncSelect(0); its event is then dropped.
        if (!reg || reg->interest == 0)
            return 0;
        const int rev = ev.revents;
        if (reg->connecting) {
            const int err = PendingError(reg->fd);
            // Here and below, state changes come before the handler: it may close or destroy the
            // socket, so s is not used afterwards unless it is looked up anew.
            reg->connecting = false;
            if (err == 0) {
                reg->connected = true;
                reg->writeArmed = true;
                std::string address;
                unsigned port = 0;
                if (PeerName(reg->fd, address, port) == 0)
                    reg->channel = ChannelOf(address, port);
            }
            UpdateInterest(*reg);
            if (reg->mask & FD_CONNECT) {
                s->OnConnect(err);
                return 1;
            }
            return 0;
        }
        if (reg->listening) {
            // One accept notification is outstanding at a time; Accept sets the flag again, so
            // further queued connections can raise the next one.
            reg->acceptEnabled = false;
            UpdateInterest(*reg);
            s->OnAccept(0);
            return 1;
        }
        if (reg->type == SOCK_DGRAM) {
            reg->readEnabled = false;
            UpdateInterest(*reg);
            if (reg->mask & FD_READ) {
                s->OnReceive(0);
                return 1;
            }
            return 0;
        }

        int delivered = 0;
        const bool lineGone = (rev & (kError | kHangUp | kPeerClosed)) != 0;
        const bool writable = (rev & kWritable) != 0;
        if ((rev & (kReadable | kError | kHangUp | kPeerClosed)) && reg->readEnabled) {
            int available = 0;
            // Data goes before the close. If the peer sends 10 bytes and closes, available is 10
            // and OnReceive runs; once they are read, a later event finds 0 and OnClose runs.
            BytesAvailable(reg->fd, available);
            if (available > 0) {
                // Cleared before the handler, because Receive inside it sets the flag to true;
                // clearing it afterwards would undo that and stop further read notifications.
                reg->readEnabled = false;
                UpdateInterest(*reg);
                if (reg->mask & FD_READ) {
                    s->OnReceive(0);
                    ++delivered;
                }
            } else {
                // Readable with nothing to read: the peer has closed or reset the connection.
                const int err = (rev & kError) ? PendingError(reg->fd) : 0;
                reg->closeDelivered = true;
                UpdateInterest(*reg);
                if (reg->mask & FD_CLOSE) {
                    s->OnClose(err);
                    ++delivered;
                }
                return delivered;
            }
        } else if (lineGone && !reg->readEnabled) {
            // Write interest kept the socket in the poller while its data lay unread. The failure
            // is held back until Receive lifts the flag and the close can be found.
            reg->quietUntilRead = true;
            UpdateInterest(*reg);
        }
        if (writable) {
            reg = Current(hub, ev.key, s); // the read handler may have closed the socket
            if (!reg || !reg->writeArmed || reg->closeDelivered)
                return delivered;
            reg->writeArmed = false;
            UpdateInterest(*reg);
            if (reg->mask & FD_WRITE) {
                s->OnSend(0);
                ++delivered;
            }
        }
        return delivered;
    }

    // Waits up to timeoutMs (-1: without end) for the first event, then delivers what came.
    static int Deliver(ThreadHub& hub, long long timeoutMs) {
        const Deadline deadline =
            timeoutMs < 0 ? Deadline::Never() : Deadline::AfterMs(static_cast<DWORD>(timeoutMs));
        PollerEvent events[64];
        int n = 0;
        // A wake-up without events goes back to waiting for the time that is left, while timeoutMs
        // 0 asks the poller just once.
        for (;;) {
            int error = 0;
            n = PollerWait(hub.pollerFd, events, 64, deadline.RemainingMs(), error);
            if (n < 0) {
                Fail(error);
                return 0;
            }
            if (n > 0 || timeoutMs == 0 || deadline.Expired())
                break;
        }
        int delivered = 0;
        for (int i = 0; i < n; ++i)
            delivered += DeliverOne(hub, events[i]);
        return delivered;
    }

    // Enters a new descriptor as the socket's own: a registration with the calling thread's hub,
    // under a key of its own. The caller sets what else the registration needs, then its interest.
    static SocketRegistration& Register(CAsyncSocket& socket, std::shared_ptr<ThreadHub> hub,
                                        int fd, int type, long mask) {
        auto reg = std::make_shared<SocketRegistration>();
        reg->hub = hub;
        reg->key = g_nextKey.fetch_add(1);
        reg->fd = fd;
        reg->type = type;
        reg->mask = mask;
        {
            std::lock_guard<std::mutex> lock(hub->mutex);
            // The hub keeps a plain pointer, so the object must leave the map before it dies; the
            // destructor does this through Close.
            hub->sockets[reg->key] = &socket;
        }
        socket.m_pRegistration = reg;
        socket.m_hSocket = static_cast<SOCKET>(fd);
        return *reg;
    }

    static bool HasSockets(ThreadHub& hub) {
        std::lock_guard<std::mutex> lock(hub.mutex);
        return !hub.sockets.empty();
    }
};

BOOL AfxSocketInit(WSADATA*) {
    return TRUE;
}

CAsyncSocket::CAsyncSocket() : m_hSocket(INVALID_SOCKET) {}

CAsyncSocket::~CAsyncSocket() {
    CAsyncSocket::Close();
}

BOOL CAsyncSocket::Create(UINT nSocketPort, int nSocketType, long lEvent,
                          const char* lpszSocketAddress) {
    if (m_pRegistration) {
        Fail(WSAEINVAL);
        return FALSE;
    }
    if (nSocketType != SOCK_STREAM && nSocketType != SOCK_DGRAM) {
        Fail(WSAEAFNOSUPPORT);
        return FALSE;
    }
    int error = 0;
    auto hub = CurrentHub(error);
    if (!hub) {
        Fail(error);
        return FALSE;
    }
    int fd = -1;
    if ((error = CreateSocket(nSocketType, fd)) != 0) {
        Fail(error);
        return FALSE;
    }
    if (nSocketPort != 0 || (lpszSocketAddress && *lpszSocketAddress)) {
        if ((error = sockos::Bind(fd, lpszSocketAddress, nSocketPort)) != 0) {
            // Not registered yet, so Close would not find this descriptor; it has to be closed
            // here.
            CloseSocket(fd);
            Fail(error);
            return FALSE;
        }
    }
    // A new stream gets no interest yet, being neither connected nor listening; a datagram socket
    // is watched at once if lEvent has FD_READ or FD_CLOSE.
    UpdateInterest(SocketDispatch::Register(*this, std::move(hub), fd, nSocketType, lEvent));
    return TRUE;
}

BOOL CAsyncSocket::AsyncSelect(long lEvent) {
    if (!m_pRegistration)
        return Done(WSAENOTSOCK);
    m_pRegistration->mask = lEvent;
    UpdateInterest(*m_pRegistration);
    return TRUE;
}

BOOL CAsyncSocket::Bind(UINT nSocketPort, const char* lpszSocketAddress) {
    if (!m_pRegistration)
        return Done(WSAENOTSOCK);
    return Done(sockos::Bind(m_pRegistration->fd, lpszSocketAddress, nSocketPort));
}

BOOL CAsyncSocket::Listen(int nConnectionBacklog) {
    if (!m_pRegistration)
        return Done(WSAENOTSOCK);
    if (const int error = sockos::Listen(m_pRegistration->fd, nConnectionBacklog))
        return Done(error);
    m_pRegistration->listening = true;
    m_pRegistration->acceptEnabled = true;
    UpdateInterest(*m_pRegistration);
    return TRUE;
}

BOOL CAsyncSocket::Accept(CAsyncSocket& connected) {
    auto reg = m_pRegistration;
    if (!reg || !reg->listening) {
        Fail(reg ? WSAEINVAL : WSAENOTSOCK);
        return FALSE;
    }
    if (connected.m_pRegistration) {
        Fail(WSAEINVAL);
        return FALSE;
    }
    // Set before the attempt, so that after a failed accept the next waiting connection can still
    // raise OnAccept.
    reg->acceptEnabled = true;
    UpdateInterest(*reg);
    int error = 0;
    auto hub = CurrentHub(error);
    if (!hub) {
        Fail(error);
        return FALSE;
    }
    int fd = -1;
    std::string address;
    unsigned port = 0;
    if ((error = sockos::Accept(reg->fd, fd, address, port)) != 0) {
        Fail(error);
        return FALSE;
    }
    // The new socket joins the hub of the thread that calls Accept, whichever thread owns the
    // listener.
    SocketRegistration& made =
        SocketDispatch::Register(connected, std::move(hub), fd, SOCK_STREAM, FD_ALL_EVENTS);
    made.connected = true;
    made.writeArmed = true;
    made.channel = ChannelOf(address, port);
    UpdateInterest(made);
    return TRUE;
}

BOOL CAsyncSocket::Connect(const char* lpszHostAddress, UINT nHostPort) {
    if (!m_pRegistration)
        return Done(WSAENOTSOCK);
    if (!lpszHostAddress || !*lpszHostAddress) {
        Fail(WSAEINVAL);
        return FALSE;
    }
    return ConnectHelper(lpszHostAddress, nHostPort);
}

BOOL CAsyncSocket::ConnectHelper(const char* lpszHostAddress, UINT nHostPort) {
    auto reg = m_pRegistration;
    const int error = StartConnect(reg->fd, lpszHostAddress, nHostPort);
    if (error != 0 && error != WSAEWOULDBLOCK) {
        Fail(error);
        return FALSE;
    }
    // Also when connected at once: OnConnect reports it with the next pump.
    reg->connecting = true;
    UpdateInterest(*reg);
    // The usual outcome of a non-blocking connect: FALSE with WSAEWOULDBLOCK means under way, not
    // failed. The result comes later through OnConnect, or through CompleteConnect for a caller
    // that waits.
    if (error == WSAEWOULDBLOCK) {
        Fail(WSAEWOULDBLOCK);
        return FALSE;
    }
    return TRUE;
}

int CAsyncSocket::Send(const void* lpBuf, int nBufLen, int nFlags) {
    auto reg = m_pRegistration;
    if (!reg)
        return Fail(WSAENOTSOCK), SOCKET_ERROR;
    if (nFlags != 0)
        return Fail(WSAEOPNOTSUPP), SOCKET_ERROR;
    if (nBufLen < 0 || (!lpBuf && nBufLen > 0))
        return Fail(WSAEFAULT), SOCKET_ERROR;
    int sent = 0;
    const int error = sockos::Send(reg->fd, lpBuf, nBufLen, sent);
    if (error != 0) {
        if (error == WSAEWOULDBLOCK) {
            // Arms OnSend to tell when another try is worthwhile. A short send that succeeds does
            // not arm it.
            reg->writeArmed = true;
            UpdateInterest(*reg);
        }
        return Fail(error), SOCKET_ERROR;
    }
    TraceWire(reg->channel.c_str(), WireDirection::Out, lpBuf, static_cast<size_t>(sent));
    return sent;
}

int CAsyncSocket::Receive(void* lpBuf, int nBufLen, int nFlags) {
    auto reg = m_pRegistration;
    if (!reg)
        return Fail(WSAENOTSOCK), SOCKET_ERROR;
    if (nFlags != 0)
        return Fail(WSAEOPNOTSUPP), SOCKET_ERROR;
    if (nBufLen < 0 || (!lpBuf && nBufLen > 0))
        return Fail(WSAEFAULT), SOCKET_ERROR;
    // Set before reading and whatever the read gives, so leftover bytes notify again. With 10
    // bytes waiting and a buffer of 4, the call returns 4 and the remaining 6 can raise OnReceive
    // at the next pump.
    reg->readEnabled = true;
    reg->quietUntilRead = false;
    UpdateInterest(*reg);
    int got = 0;
    if (const int error = sockos::Receive(reg->fd, lpBuf, nBufLen, got))
        return Fail(error), SOCKET_ERROR;
    TraceWire(reg->channel.c_str(), WireDirection::In, lpBuf, static_cast<size_t>(got));
    return got;
}

int CAsyncSocket::SendTo(const void* lpBuf, int nBufLen, UINT nHostPort,
                         const char* lpszHostAddress, int nFlags) {
    auto reg = m_pRegistration;
    if (!reg)
        return Fail(WSAENOTSOCK), SOCKET_ERROR;
    if (nFlags != 0)
        return Fail(WSAEOPNOTSUPP), SOCKET_ERROR;
    if (nBufLen < 0 || (!lpBuf && nBufLen > 0))
        return Fail(WSAEFAULT), SOCKET_ERROR;
    const char* host = lpszHostAddress && *lpszHostAddress ? lpszHostAddress : "255.255.255.255";
    int sent = 0;
    const int error = sockos::SendTo(reg->fd, lpBuf, nBufLen, host, nHostPort, sent);
    if (error != 0) {
        if (error == WSAEWOULDBLOCK) {
            reg->writeArmed = true;
            UpdateInterest(*reg);
        }
        return Fail(error), SOCKET_ERROR;
    }
    // Named after this datagram's destination, since reg->channel is filled only for connections.
    const std::string channel = ChannelOf(host, nHostPort);
    TraceWire(channel.c_str(), WireDirection::Out, lpBuf, static_cast<size_t>(sent));
    return sent;
}

int CAsyncSocket::ReceiveFrom(void* lpBuf, int nBufLen, CString& rSocketAddress, UINT& rSocketPort,
                              int nFlags) {
    auto reg = m_pRegistration;
    if (!reg)
        return Fail(WSAENOTSOCK), SOCKET_ERROR;
    if (nFlags != 0)
        return Fail(WSAEOPNOTSUPP), SOCKET_ERROR;
    if (nBufLen < 0 || (!lpBuf && nBufLen > 0))
        return Fail(WSAEFAULT), SOCKET_ERROR;
    reg->readEnabled = true;
    UpdateInterest(*reg);
    int got = 0;
    std::string address;
    unsigned port = 0;
    if (const int error = sockos::ReceiveFrom(reg->fd, lpBuf, nBufLen, got, address, port))
        return Fail(error), SOCKET_ERROR;
    // The outputs are written only after success; a failed call leaves the caller's values as they
    // were.
    rSocketAddress = address.c_str();
    rSocketPort = port;
    const std::string channel = ChannelOf(address, port);
    TraceWire(channel.c_str(), WireDirection::In, lpBuf, static_cast<size_t>(got));
    return got;
}

BOOL CAsyncSocket::ShutDown(int nHow) {
    if (!m_pRegistration)
        return Done(WSAENOTSOCK);
    return Done(sockos::ShutDown(m_pRegistration->fd, nHow));
}

void CAsyncSocket::Close() {
    // Moved out first, so a second Close finds nothing to do, while the local pointer keeps the
    // state alive for the steps below.
    auto reg = std::move(m_pRegistration);
    m_hSocket = INVALID_SOCKET;
    if (!reg)
        return;
    {
        std::lock_guard<std::mutex> lock(reg->hub->mutex);
        reg->hub->sockets.erase(reg->key);
    }
    // Must come before the descriptor is closed: afterwards its number may already belong to
    // another socket, and the removal would hit that one.
    if (reg->inPoller)
        PollerRemove(reg->hub->pollerFd, reg->fd);
    reg->inPoller = false;
    CloseSocket(reg->fd);
    reg->fd = -1;
    reg->cancel = true; // a blocking call waiting in a caller further up returns
}

namespace {
// The local or the peer's address of a socket (one of the two name queries).
BOOL SocketName(int (*query)(int, std::string&, unsigned&), const void* registration, int fd,
                CString& outAddress, UINT& outPort) {
    // The registration is passed only to be tested for null, so both name queries give the same
    // error for a closed socket.
    if (!registration)
        return Done(WSAENOTSOCK);
    std::string address;
    unsigned port = 0;
    if (const int error = query(fd, address, port))
        return Done(error);
    outAddress = address.c_str();
    outPort = port;
    return TRUE;
}
} // namespace

BOOL CAsyncSocket::GetSockName(CString& rSocketAddress, UINT& rSocketPort) const {
    return SocketName(&LocalName, m_pRegistration.get(), m_pRegistration ? m_pRegistration->fd : -1,
                      rSocketAddress, rSocketPort);
}

BOOL CAsyncSocket::GetPeerName(CString& rPeerAddress, UINT& rPeerPort) const {
    return SocketName(&PeerName, m_pRegistration.get(), m_pRegistration ? m_pRegistration->fd : -1,
                      rPeerAddress, rPeerPort);
}

BOOL CAsyncSocket::SetBroadcast(BOOL bEnable) {
    if (!m_pRegistration)
        return Done(WSAENOTSOCK);
    return Done(sockos::SetBroadcast(m_pRegistration->fd, bEnable != 0));
}

BOOL CAsyncSocket::SetSockOpt(int nOptionName, const void* lpOptionValue, int nOptionLen,
                              int nLevel) {
    if (!m_pRegistration)
        return Done(WSAENOTSOCK);
    if (!lpOptionValue || nOptionLen < 0)
        return Done(WSAEFAULT);
    return Done(
        sockos::SetOption(m_pRegistration->fd, nLevel, nOptionName, lpOptionValue, nOptionLen));
}

int CAsyncSocket::GetLastError() {
    // The code is kept outside the socket objects, so read it right after the failing call; the
    // next failure on another socket can overwrite it.
    return static_cast<int>(lcwin::GetLastError());
}

int CAsyncSocket::PumpNotifications(unsigned long timeoutMs) {
    int error = 0;
    auto hub = CurrentHub(error);
    if (!hub) {
        Fail(error);
        return 0;
    }
    // A thread without sockets has nothing that could ever arrive.
    if (timeoutMs == INFINITE && !SocketDispatch::HasSockets(*hub))
        return 0;
    // -1 makes Deliver wait without end. The result counts handler calls, so 0 can come before the
    // time is up, as when a connect finishes with FD_CONNECT not in the mask.
    const long long wait = timeoutMs == INFINITE ? -1 : static_cast<long long>(timeoutMs);
    return SocketDispatch::Deliver(*hub, wait);
}

int CAsyncSocket::GetNotificationDescriptor() {
    int error = 0;
    auto hub = CurrentHub(error);
    if (!hub) {
        Fail(error);
        return -1;
    }
    // Still owned by the hub: a caller may wait on it in its own loop and then pump, but must not
    // close it.
    return hub->pollerFd;
}

#if defined(_WIN32)
HANDLE CAsyncSocket::GetNotificationEvent() {
    int error = 0;
    auto hub = CurrentHub(error);
    if (!hub) {
        Fail(error);
        return nullptr;
    }
    return PollerEventHandle(hub->pollerFd);
}
#endif

int CAsyncSocket::WaitWhileBlocking(int events, DWORD timeoutMs) {
    // This pointer outlasts the socket object, which a handler served during the wait may close or
    // destroy; the code below therefore works on reg and hub, not on members.
    auto reg = m_pRegistration;
    if (!reg)
        return WSAENOTSOCK;
    int error = 0;
    auto hub = CurrentHub(error); // the calling thread's other sockets go on being served
    if (!hub)
        return error;
    // Only the outermost wait clears an old request; a nested one must leave alone a cancel meant
    // for the wait above it.
    if (reg->blocking == 0)
        reg->cancel = false;
    // While the count is above 0, Interest gives 0, so this socket's own handlers stay silent and
    // cannot take the bytes waited for. Nested waits take it through 1, 2, 1, 0, and notifications
    // resume only at 0.
    ++reg->blocking;
    UpdateInterest(*reg);
    const Deadline deadline = Deadline::AfterMs(timeoutMs);
    int result = 0;
    for (;;) {
        // Tested on each round, as Deliver below may have run a handler that closed this socket or
        // requested the cancel.
        if (reg->cancel || reg->fd < 0) {
            result = WSAEINTR;
            break;
        }
        int revents = 0;
        bool pollerReady = false;
        const int rc =
            WaitReady(reg->fd, events, hub->pollerFd, deadline.RemainingMs(), revents, pollerReady);
        if (rc == WSAETIMEDOUT) {
            // The deadline decides, not WaitReady: a time-out reported with time still left only
            // starts another round.
            if (deadline.Expired()) {
                result = WSAETIMEDOUT;
                break;
            }
            continue;
        }
        if (rc != 0) {
            result = rc;
            break;
        }
        if (revents != 0) {
            result = 0;
            break;
        }
        if (pollerReady)
            SocketDispatch::Deliver(*hub, 0);
    }
    --reg->blocking;
    if (reg->fd >= 0)
        UpdateInterest(*reg);
    return result;
}

int CAsyncSocket::CompleteConnect(bool ready) {
    auto reg = m_pRegistration;
    if (!reg)
        return WSAENOTSOCK;
    // The blocking counterpart of the connect branch in DeliverOne: the same bookkeeping, but the
    // outcome is returned and OnConnect is not called.
    reg->connecting = false;
    if (!ready) {
        UpdateInterest(*reg);
        // 0 does not mean connected here; the caller passed ready as false and so knows there was
        // no outcome.
        return 0;
    }
    const int err = PendingError(reg->fd);
    if (err == 0) {
        reg->connected = true;
        reg->writeArmed = true;
        std::string address;
        unsigned port = 0;
        if (PeerName(reg->fd, address, port) == 0)
            reg->channel = ChannelOf(address, port);
    }
    UpdateInterest(*reg);
    return err;
}

void CAsyncSocket::RequestCancel() {
    // Only a flag: the wait sees it at its next round and returns WSAEINTR. Set while no wait
    // runs, it is cleared by the next outermost wait.
    if (m_pRegistration)
        m_pRegistration->cancel = true;
}

// Empty, yet the notification still counts as given: with this OnReceive, no further read
// notification comes until Receive or ReceiveFrom is called.
void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}
void CAsyncSocket::OnOutOfBandData(int) {}
void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnClose(int) {}

} // namespace lcwin
