/*
 * Turns the non-blocking calls of CAsyncSocket into blocking ones: each tries the base call and,
 * only on WSAEWOULDBLOCK, sleeps in WaitWhileBlocking before going on. Other base errors reach the
 * caller as they are, while the code of a failed wait is first stored as the last error. Handlers
 * of other sockets can run during a wait, so this socket may be closed in mid-call.
 */
#include "platform/CSocket.h"

#include "platform/internal/Kernel.h"
#include "platform/internal/SocketOs.h"

namespace lcwin {

namespace {
int Failed(int code) {
    SetLastError(static_cast<DWORD>(code));
    return SOCKET_ERROR;
}
} // namespace

CSocket::CSocket() : m_dwBlockingTimeout(INFINITE) {}

CSocket::~CSocket() {
    CSocket::Close();
}

BOOL CSocket::Create(UINT nSocketPort, int nSocketType, const char* lpszSocketAddress) {
    return CAsyncSocket::Create(nSocketPort, nSocketType, FD_ALL_EVENTS, lpszSocketAddress);
}

// A failed attempt closes the socket: an attempt given up at its time-out would otherwise go on in
// the system (and might still connect), and a refused one leaves the descriptor in a state that
// differs between systems. One rule for every failure: no socket afterwards; Create again.
BOOL CSocket::ConnectHelper(const char* lpszHostAddress, UINT nHostPort) {
    int error = 0;
    if (!CAsyncSocket::ConnectHelper(lpszHostAddress, nHostPort))
        error = GetLastError();
    if (error == WSAEWOULDBLOCK)
        error = WaitWhileBlocking(sockos::kWritable, m_dwBlockingTimeout);
    // Writable only means the attempt has ended, well or badly, so the outcome is fetched here; a
    // connection made at once passes through too.
    if (error == 0)
        error = CompleteConnect(true);
    if (error == 0)
        return TRUE;
    CSocket::Close(); // the descriptor only: no override is asked to act on a connect that failed
    // Recorded after Close, so that nothing Close does can replace the error the caller reads.
    Failed(error);
    return FALSE;
}

BOOL CSocket::Accept(CAsyncSocket& connected) {
    for (;;) {
        if (CAsyncSocket::Accept(connected))
            return TRUE;
        if (GetLastError() != WSAEWOULDBLOCK)
            return FALSE;
        if (const int rc = WaitWhileBlocking(sockos::kReadable, m_dwBlockingTimeout)) {
            Failed(rc);
            return FALSE;
        }
    }
}

int CSocket::Send(const void* lpBuf, int nBufLen, int nFlags) {
    // An empty or null buffer gets one base call, which decides the result; the loop would return
    // 0 for an empty one without touching the socket.
    if (nBufLen <= 0 || !lpBuf)
        return CAsyncSocket::Send(lpBuf, nBufLen, nFlags);
    const char* data = static_cast<const char*>(lpBuf);
    int total = 0;
    while (total < nBufLen) {
        // If the base takes 6000 of 10000 bytes, the next round offers 4000 from data + 6000. A
        // later failure returns SOCKET_ERROR without telling how much had gone.
        const int n = CAsyncSocket::Send(data + total, nBufLen - total, nFlags);
        if (n != SOCKET_ERROR) {
            total += n;
            continue;
        }
        if (GetLastError() != WSAEWOULDBLOCK)
            return SOCKET_ERROR;
        if (const int rc = WaitWhileBlocking(sockos::kWritable, m_dwBlockingTimeout))
            return Failed(rc);
    }
    return total;
}

int CSocket::Receive(void* lpBuf, int nBufLen, int nFlags) {
    for (;;) {
        const int n = CAsyncSocket::Receive(lpBuf, nBufLen, nFlags);
        if (n != SOCKET_ERROR || GetLastError() != WSAEWOULDBLOCK)
            return n;
        // kPeerClosed ends the wait too, so that the retry can return the 0 of an orderly close.
        if (const int rc =
                WaitWhileBlocking(sockos::kReadable | sockos::kPeerClosed, m_dwBlockingTimeout))
            return Failed(rc);
    }
}

int CSocket::SendTo(const void* lpBuf, int nBufLen, UINT nHostPort, const char* lpszHostAddress,
                    int nFlags) {
    for (;;) {
        // A datagram goes out whole, so there is no remainder to track as in Send.
        const int n = CAsyncSocket::SendTo(lpBuf, nBufLen, nHostPort, lpszHostAddress, nFlags);
        if (n != SOCKET_ERROR || GetLastError() != WSAEWOULDBLOCK)
            return n;
        if (const int rc = WaitWhileBlocking(sockos::kWritable, m_dwBlockingTimeout))
            return Failed(rc);
    }
}

int CSocket::ReceiveFrom(void* lpBuf, int nBufLen, CString& rSocketAddress, UINT& rSocketPort,
                         int nFlags) {
    for (;;) {
        const int n =
            CAsyncSocket::ReceiveFrom(lpBuf, nBufLen, rSocketAddress, rSocketPort, nFlags);
        if (n != SOCKET_ERROR || GetLastError() != WSAEWOULDBLOCK)
            return n;
        if (const int rc = WaitWhileBlocking(sockos::kReadable, m_dwBlockingTimeout))
            return Failed(rc);
    }
}

void CSocket::Close() {
    CAsyncSocket::Close();
}

} // namespace lcwin
