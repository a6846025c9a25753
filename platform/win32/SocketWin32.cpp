// Winsock 2 for the socket classes: IPv4 only, every socket non-blocking.
//
// The per-thread poller is an event object with the thread's sockets: each registered socket is
// tied to the event with WSAEventSelect, so the event is set whenever something may have changed
// on one of them, and readiness itself is always read with select(), which reports states, not
// edges, as the socket classes expect. Socket values are kept as int by the classes; Windows
// keeps handle values within 32 bits for exactly such interoperation.

#include "platform/CAsyncSocket.h"
#include "platform/internal/Clock.h"
#include "platform/internal/SocketOs.h"
#include "platform/win32/Compat.h"

#include <ws2tcpip.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace lcwin::sockos {

namespace {

// Goes through unsigned so that the value is zero-extended: on 64-bit Windows an int with its top
// bit set would otherwise gain 32 one bits and name a different handle.
SOCKET ToSocket(int fd) {
    return static_cast<SOCKET>(static_cast<unsigned>(fd));
}
int FromSocket(SOCKET s) {
    return static_cast<int>(static_cast<unsigned>(s));
}

// The static initialiser runs WSAStartup once, even when threads race to it. The result is kept,
// so after a failed start later calls report the same error without trying again.
int StartUp() {
    static const int result = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return result;
}

int LastError() {
    return WSAGetLastError();
}

// An IPv4 address from a dotted address or a host name; null or empty is "any".
int Resolve(const char* host, unsigned port, sockaddr_in& out) {
    // Checked before the cast to u_short, which would turn 65536 into port 0.
    if (port > 65535)
        return WSAEINVAL;
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<u_short>(port));
    if (!host || !*host) {
        out.sin_addr.s_addr = htonl(INADDR_ANY);
        return 0;
    }
    if (inet_pton(AF_INET, host, &out.sin_addr) == 1)
        return 0;
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast of the result to sockaddr_in valid.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // The lookup blocks the calling thread, although the sockets themselves do not block. Whatever
    // the cause of a failure, the caller sees WSAHOST_NOT_FOUND; a name with several addresses
    // gives the first.
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return WSAHOST_NOT_FOUND;
    out.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 0;
}

void ToText(const sockaddr_in& addr, std::string& address, unsigned& port) {
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    address = text;
    port = ntohs(addr.sin_port);
}

constexpr long kAllNetworkEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

// The readiness of a set of sockets now, without waiting. select() takes at most FD_SETSIZE
// sockets a call, so larger sets go in slices.
struct Interest {
    int fd;
    int events;
};

// Fills revents in parallel with wanted, so revents[i] belongs to wanted[i]. With FD_SETSIZE at
// 64, for example, 150 sockets go as 0 to 63, 64 to 127 and 128 to 149. An empty list returns 0
// without calling select(), which would fail with three empty sets.
int ReadyNow(const std::vector<Interest>& wanted, std::vector<int>& revents) {
    revents.assign(wanted.size(), 0);
    for (size_t first = 0; first < wanted.size(); first += FD_SETSIZE) {
        const size_t last = std::min(wanted.size(), first + FD_SETSIZE);
        fd_set readSet, writeSet, exceptSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_ZERO(&exceptSet);
        for (size_t i = first; i < last; ++i) {
            const SOCKET s = ToSocket(wanted[i].fd);
            // select() shows a closed connection as readable, so interest in kPeerClosed is
            // watched through the read set and is reported as kReadable.
            if (wanted[i].events & (kReadable | kPeerClosed))
                FD_SET(s, &readSet);
            if (wanted[i].events & kWritable) {
                FD_SET(s, &writeSet);
                FD_SET(s, &exceptSet); // a connection that failed shows here, not as writable
            }
        }
        timeval now{0, 0};
        // Winsock ignores the first argument. A zero time-out makes this a pure query; the waiting
        // is done on the event.
        if (::select(0, &readSet, &writeSet, &exceptSet, &now) == SOCKET_ERROR)
            return LastError();
        for (size_t i = first; i < last; ++i) {
            const SOCKET s = ToSocket(wanted[i].fd);
            int r = 0;
            if (FD_ISSET(s, &readSet))
                r |= kReadable;
            if (FD_ISSET(s, &writeSet))
                r |= kWritable;
            // A failed connection is reported as writable too, so that a caller waiting only for
            // kWritable wakes up and finds the error.
            if (FD_ISSET(s, &exceptSet))
                r |= kError | kWritable;
            revents[i] = r;
        }
    }
    return 0;
}

// Caps a finite wait below INFINITE. With 3000000000 ms left the first wait is 2147483647 ms; the
// callers loop on their deadline, so the rest is waited in the next round.
DWORD WaitMs(long long timeoutMs) {
    if (timeoutMs < 0)
        return INFINITE;
    return timeoutMs >= 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(timeoutMs);
}

// The event is created before the poller enters the map and is not replaced afterwards, so it is
// read without the mutex, which guards only the socket map.
struct Poller {
    HANDLE event = nullptr;
    std::mutex mutex;
    std::map<int, std::pair<int, std::uint64_t>> sockets; // fd -> events, key
};

// Neither this mutex nor the map below is ever freed, so code that runs during static destruction
// can still use both.
std::mutex& PollersMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::map<int, std::shared_ptr<Poller>>& Pollers() {
    static auto* pollers = new std::map<int, std::shared_ptr<Poller>>;
    return *pollers;
}

// Poller ids are plain numbers counting up from 1, not handles or sockets. Changed only under
// PollersMutex.
int g_nextPoller = 1;

// The shared pointer keeps the Poller object in memory for the caller even if ClosePoller takes it
// out of the map meanwhile. An unknown id gives null.
std::shared_ptr<Poller> FindPoller(int id) {
    std::lock_guard<std::mutex> lock(PollersMutex());
    auto it = Pollers().find(id);
    return it == Pollers().end() ? nullptr : it->second;
}

// Whether any of the poller's sockets is ready; fills events when given.
int PollerReadyNow(Poller& poller, PollerEvent* events, int maxEvents, int& count) {
    count = 0;
    std::vector<Interest> wanted;
    std::vector<std::uint64_t> keys;
    {
        // The interests are copied under the lock and select() runs after it is released, so other
        // threads can add or remove sockets meanwhile. Both vectors are filled together, which
        // keeps keys[i] with wanted[i].
        std::lock_guard<std::mutex> lock(poller.mutex);
        for (const auto& [fd, entry] : poller.sockets) {
            // A socket registered with no events stays in the map but is not asked about; a slice
            // made up only of such sockets would make select() fail.
            if (entry.first == 0)
                continue;
            wanted.push_back({fd, entry.first});
            keys.push_back(entry.second);
        }
    }
    std::vector<int> revents;
    if (const int rc = ReadyNow(wanted, revents))
        return rc;
    // Stops at maxEvents. Sockets beyond the limit are still ready afterwards, since select()
    // reports states, and a later call can return them.
    for (size_t i = 0; i < wanted.size() && count < maxEvents; ++i) {
        if (revents[i] == 0)
            continue;
        if (events) {
            events[count].key = keys[i];
            events[count].revents = revents[i];
        }
        ++count;
    }
    return 0;
}

} // namespace

// Type 2 makes a UDP socket, any other value a TCP one. On failure the Winsock error is returned
// and fd stays -1.
int CreateSocket(int type, int& fd) {
    fd = -1;
    if (const int rc = StartUp())
        return rc;
    const SOCKET made = ::socket(AF_INET, type == 2 ? SOCK_DGRAM : SOCK_STREAM,
                                 type == 2 ? IPPROTO_UDP : IPPROTO_TCP);
    if (made == INVALID_SOCKET)
        return LastError();
    u_long nonBlocking = 1;
    if (::ioctlsocket(made, FIONBIO, &nonBlocking) != 0) {
        // Read before closesocket(), which may overwrite the thread's last error.
        const int err = LastError();
        ::closesocket(made);
        return err;
    }
    ::SetHandleInformation(reinterpret_cast<HANDLE>(made), HANDLE_FLAG_INHERIT, 0);
    // Stream sockets send small writes at once instead of holding them back until earlier data is
    // acknowledged. The option belongs to TCP, so datagram sockets skip it.
    if (type != 2) {
        const BOOL one = TRUE;
        if (::setsockopt(made, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                         sizeof one) != 0) {
            const int err = LastError();
            ::closesocket(made);
            return err;
        }
    }
    fd = FromSocket(made);
    return 0;
}

void CloseSocket(int fd) {
    if (fd >= 0 && ToSocket(fd) != INVALID_SOCKET)
        ::closesocket(ToSocket(fd));
}

int Bind(int fd, const char* address, unsigned port) {
    sockaddr_in addr{};
    if (const int rc = Resolve(address, port, addr))
        return rc;
    // Has to come before bind(), which is where the system decides whether the address is taken.
    if (win32::ReuseAddressOnBind()) {
        const BOOL one = TRUE;
        ::setsockopt(ToSocket(fd), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one),
                     sizeof one);
    }
    if (::bind(ToSocket(fd), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return LastError();
    return 0;
}

int Listen(int fd, int backlog) {
    if (::listen(ToSocket(fd), backlog) != 0)
        return LastError();
    return 0;
}

int Accept(int fd, int& newFd, std::string& peerAddress, unsigned& peerPort) {
    // When no connection is waiting, the non-blocking listener gives WSAEWOULDBLOCK; newFd stays
    // -1 and the peer's address and port are left untouched.
    newFd = -1;
    sockaddr_in addr{};
    int length = sizeof addr;
    const SOCKET made = ::accept(ToSocket(fd), reinterpret_cast<sockaddr*>(&addr), &length);
    if (made == INVALID_SOCKET)
        return LastError();
    // An accepted socket takes over the listener's event selection; it starts with none.
    ::WSAEventSelect(made, nullptr, 0);
    u_long nonBlocking = 1;
    ::ioctlsocket(made, FIONBIO, &nonBlocking);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(made), HANDLE_FLAG_INHERIT, 0);
    const BOOL one = TRUE;
    ::setsockopt(made, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    ToText(addr, peerAddress, peerPort);
    newFd = FromSocket(made);
    return 0;
}

int StartConnect(int fd, const char* host, unsigned port) {
    sockaddr_in addr{};
    if (const int rc = Resolve(host, port, addr))
        return rc;
    // An empty host resolves to the "any" address, which is fine for Bind but names no peer to
    // connect to.
    if (addr.sin_addr.s_addr == htonl(INADDR_ANY))
        return WSAEADDRNOTAVAIL;
    if (::connect(ToSocket(fd), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        return 0;
    const int err = LastError();
    // A connection under way is thus reported with one code, WSAEWOULDBLOCK. Its outcome shows
    // later as readiness: kWritable on success, kError with kWritable on failure.
    return err == WSAEINPROGRESS ? WSAEWOULDBLOCK : err;
}

// Reading SO_ERROR also resets it, so the caller should keep the value. If the query itself fails,
// that error is returned in the same way.
int PendingError(int fd) {
    int err = 0;
    int length = sizeof err;
    if (::getsockopt(ToSocket(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &length) !=
        0)
        return LastError();
    return err;
}

// On a stream socket sent may be smaller than size, and the caller has to send the rest. A full
// send buffer gives WSAEWOULDBLOCK with sent at 0.
int Send(int fd, const void* data, int size, int& sent) {
    sent = 0;
    const int n = ::send(ToSocket(fd), static_cast<const char*>(data), size, 0);
    if (n == SOCKET_ERROR)
        return LastError();
    sent = n;
    return 0;
}

// For a stream socket and a size above 0, success with got at 0 means that the peer has closed its
// sending side; having no data yet is the error WSAEWOULDBLOCK instead.
int Receive(int fd, void* data, int size, int& got) {
    got = 0;
    const int n = ::recv(ToSocket(fd), static_cast<char*>(data), size, 0);
    if (n == SOCKET_ERROR)
        return LastError();
    got = n;
    return 0;
}

int SendTo(int fd, const void* data, int size, const char* host, unsigned port, int& sent) {
    sent = 0;
    sockaddr_in addr{};
    // Resolved on each call, so passing a host name rather than a dotted address costs a lookup
    // per datagram.
    if (const int rc = Resolve(host, port, addr))
        return rc;
    const int n = ::sendto(ToSocket(fd), static_cast<const char*>(data), size, 0,
                           reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (n == SOCKET_ERROR)
        return LastError();
    sent = n;
    return 0;
}

int ReceiveFrom(int fd, void* data, int size, int& got, std::string& fromAddress,
                unsigned& fromPort) {
    got = 0;
    sockaddr_in addr{};
    int length = sizeof addr;
    const int n = ::recvfrom(ToSocket(fd), static_cast<char*>(data), size, 0,
                             reinterpret_cast<sockaddr*>(&addr), &length);
    if (n == SOCKET_ERROR) {
        const int err = LastError();
        // A datagram larger than the buffer: the caller gets what fitted, as elsewhere.
        if (err != WSAEMSGSIZE)
            return err;
        // A 1500-byte datagram read into a 512-byte buffer gives got = 512; the system discards
        // the other 988 bytes. The sender's address is still filled in.
        got = size;
    } else {
        got = n;
    }
    ToText(addr, fromAddress, fromPort);
    return 0;
}

int ShutDown(int fd, int how) {
    // 0 ends receiving, 1 ends sending, and any other value ends both.
    const int sysHow = how == 0 ? SD_RECEIVE : how == 1 ? SD_SEND : SD_BOTH;
    if (::shutdown(ToSocket(fd), sysHow) != 0)
        return LastError();
    return 0;
}

// After a Bind to port 0 this tells which port the system chose. A socket that is not yet bound
// gives an error.
int LocalName(int fd, std::string& address, unsigned& port) {
    sockaddr_in addr{};
    int length = sizeof addr;
    if (::getsockname(ToSocket(fd), reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return LastError();
    ToText(addr, address, port);
    return 0;
}

// Fails with WSAENOTCONN while the socket has no peer.
int PeerName(int fd, std::string& address, unsigned& port) {
    sockaddr_in addr{};
    int length = sizeof addr;
    if (::getpeername(ToSocket(fd), reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return LastError();
    ToText(addr, address, port);
    return 0;
}

int SetBroadcast(int fd, bool enable) {
    const BOOL value = enable ? TRUE : FALSE;
    if (::setsockopt(ToSocket(fd), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&value),
                     sizeof value) != 0)
        return LastError();
    return 0;
}

int SetOption(int fd, int level, int name, const void* value, int length) {
    if (::setsockopt(ToSocket(fd), level, name, static_cast<const char*>(value), length) != 0)
        return LastError();
    return 0;
}

// On a datagram socket the count may cover several queued datagrams, although one receive returns
// at most one of them.
int BytesAvailable(int fd, int& count) {
    count = 0;
    u_long value = 0;
    if (::ioctlsocket(ToSocket(fd), FIONREAD, &value) != 0)
        return LastError();
    count = static_cast<int>(value);
    return 0;
}

// Blocks until fd has one of the wanted events, a socket of the poller is ready, or the time runs
// out. Returns 0 with revents, pollerReady or both set, WSAETIMEDOUT when the time is up, or
// another error. A negative timeoutMs waits without limit.
int WaitReady(int fd, int events, int pollerFd, long long timeoutMs, int& revents,
              bool& pollerReady) {
    revents = 0;
    pollerReady = false;
    std::shared_ptr<Poller> poller = FindPoller(pollerFd);
    // Without a poller a private event serves for this one wait and is closed at the end; a
    // poller's event stays with the poller.
    HANDLE wake = poller ? poller->event : ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!wake)
        return WSAENOBUFS;
    // The blocked socket is out of the poller while it waits; tie it to the same event so that
    // either kind of readiness wakes the wait.
    ::WSAEventSelect(ToSocket(fd), wake, kAllNetworkEvents);
    const Deadline deadline =
        timeoutMs < 0 ? Deadline::Never() : Deadline::AfterMs(static_cast<DWORD>(timeoutMs));
    int result = 0;
    // The order is reset, check, wait. The event is manual-reset, so a change that comes after the
    // reset leaves it set and the wait returns at once; resetting after the check could wipe out
    // such a signal.
    for (;;) {
        ::ResetEvent(wake);
        std::vector<int> ready;
        if ((result = ReadyNow({{fd, events}}, ready)) != 0)
            break;
        revents = ready[0];
        int count = 0;
        // Null events and a limit of 1 only ask whether any socket is ready; PollerWait collects
        // the details later.
        if (poller && (result = PollerReadyNow(*poller, nullptr, 1, count)) != 0)
            break;
        pollerReady = count > 0;
        if (revents || pollerReady)
            break;
        // Tested after readiness, so a time-out of 0 still makes one full check.
        if (deadline.Expired()) {
            result = WSAETIMEDOUT;
            break;
        }
        // A wake-up is only a hint, since the event is also set for kinds of readiness nobody
        // asked for; the next round asks select() again.
        if (::WaitForSingleObject(wake, WaitMs(deadline.RemainingMs())) == WAIT_FAILED) {
            result = WSAEINVAL;
            break;
        }
    }
    ::WSAEventSelect(ToSocket(fd), nullptr, 0);
    if (!poller)
        ::CloseHandle(wake);
    return result;
}

int CreatePoller(int& pollerFd) {
    pollerFd = -1;
    if (const int rc = StartUp())
        return rc;
    auto poller = std::make_shared<Poller>();
    poller->event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!poller->event)
        return WSAENOBUFS;
    // Published only once its event exists, so FindPoller cannot return a poller without one.
    std::lock_guard<std::mutex> lock(PollersMutex());
    pollerFd = g_nextPoller++;
    Pollers()[pollerFd] = poller;
    return 0;
}

// Takes the poller out of the map before its event is closed, so later lookups of the id find
// nothing. An unknown or already closed id is ignored.
void ClosePoller(int pollerFd) {
    std::shared_ptr<Poller> poller;
    {
        std::lock_guard<std::mutex> lock(PollersMutex());
        auto it = Pollers().find(pollerFd);
        if (it == Pollers().end())
            return;
        poller = it->second;
        Pollers().erase(it);
    }
    ::CloseHandle(poller->event);
}

int PollerAdd(int pollerFd, int fd, int events, std::uint64_t key) {
    std::shared_ptr<Poller> poller = FindPoller(pollerFd);
    if (!poller)
        return WSAEINVAL;
    {
        // Stored before the socket is tied to the event, because that can set the event at once
        // and the woken thread must then find the socket in the map.
        std::lock_guard<std::mutex> lock(poller->mutex);
        poller->sockets[fd] = {events, key};
    }
    // Selecting again records the states that hold now, so the event is set at once for a
    // socket that is already ready.
    if (::WSAEventSelect(ToSocket(fd), poller->event, kAllNetworkEvents) != 0)
        return LastError();
    return 0;
}

// Adding a known socket overwrites its events and key, so changing is the same operation.
// Selecting again also wakes a waiting thread if the socket is already ready.
int PollerModify(int pollerFd, int fd, int events, std::uint64_t key) {
    return PollerAdd(pollerFd, fd, events, key);
}

void PollerRemove(int pollerFd, int fd) {
    std::shared_ptr<Poller> poller = FindPoller(pollerFd);
    if (!poller)
        return;
    {
        std::lock_guard<std::mutex> lock(poller->mutex);
        poller->sockets.erase(fd);
    }
    ::WSAEventSelect(ToSocket(fd), nullptr, 0);
}

// Returns how many entries of events were filled, 0 when the time ran out, or -1 with error set.
// The array must have room for maxEvents entries.
int PollerWait(int pollerFd, PollerEvent* events, int maxEvents, long long timeoutMs, int& error) {
    error = 0;
    std::shared_ptr<Poller> poller = FindPoller(pollerFd);
    if (!poller) {
        error = WSAEINVAL;
        return -1;
    }
    const Deadline deadline =
        timeoutMs < 0 ? Deadline::Never() : Deadline::AfterMs(static_cast<DWORD>(timeoutMs));
    // Resets before checking, as WaitReady does, so that readiness arriving in between still ends
    // the wait.
    for (;;) {
        ::ResetEvent(poller->event);
        int count = 0;
        if (const int rc = PollerReadyNow(*poller, events, maxEvents, count)) {
            error = rc;
            return -1;
        }
        if (count > 0 || deadline.Expired())
            return count;
        if (::WaitForSingleObject(poller->event, WaitMs(deadline.RemainingMs())) == WAIT_FAILED) {
            error = WSAEINVAL;
            return -1;
        }
    }
}

// Lets a caller wait on the poller together with other handles. The event still belongs to the
// poller, so the caller must not close it; once it is set, PollerWait tells which sockets are
// ready.
void* PollerEventHandle(int pollerFd) {
    std::shared_ptr<Poller> poller = FindPoller(pollerFd);
    return poller ? poller->event : nullptr;
}

} // namespace lcwin::sockos
