#pragma once

// A blocking socket: Connect, Send, Receive, Accept and the datagram calls wait until they are
// done, failed, or the blocking time-out has passed. A Connect that fails (the time-out
// included) leaves no socket behind: see ConnectHelper. While one waits, the notifications of the
// calling thread's other sockets are delivered (see CAsyncSocket.h for how a thread drives them),
// so a thread may block on one connection and still be told of another. The socket that is
// waiting gets none of its own notifications until its call returns.
//
// Who owns what: as CAsyncSocket. Closing a socket from a notification handler while it waits in
// a blocking call makes that call fail with WSAEINTR; destroying it there is not allowed.

#include "platform/CAsyncSocket.h"
#include "platform/Export.h"

namespace lcwin {

class LCW_API CSocket : public CAsyncSocket {
public:
    // Holds no socket; the blocking time-out is INFINITE.
    CSocket();
    // Closes the socket if it holds one.
    ~CSocket() override;

    // As CAsyncSocket::Create with every notification selected.
    BOOL Create(UINT nSocketPort = 0, int nSocketType = SOCK_STREAM,
                const char* lpszSocketAddress = nullptr);

    // Waits for a connection; FALSE on failure or time-out (WSAETIMEDOUT).
    BOOL Accept(CAsyncSocket& connected) override;
    // Sends all bytes before returning; the count, or SOCKET_ERROR.
    int Send(const void* lpBuf, int nBufLen, int nFlags = 0) override;
    // Waits until at least one byte is there; 0 when the peer has closed.
    int Receive(void* lpBuf, int nBufLen, int nFlags = 0) override;
    // The datagram calls, waiting (at most the blocking time-out, then WSAETIMEDOUT) until the
    // datagram has gone out or one has arrived.
    int SendTo(const void* lpBuf, int nBufLen, UINT nHostPort,
               const char* lpszHostAddress = nullptr, int nFlags = 0) override;
    int ReceiveFrom(void* lpBuf, int nBufLen, CString& rSocketAddress, UINT& rSocketPort,
                    int nFlags = 0) override;
    // As CAsyncSocket::Close; a blocking call of this socket that waits further up the stack
    // returns with WSAEINTR.
    void Close() override;

    // How long one blocking call may wait, INFINITE (the default) for no limit.
    void SetBlockingTimeout(DWORD timeoutMs) { m_dwBlockingTimeout = timeoutMs; }
    DWORD GetBlockingTimeout() const { return m_dwBlockingTimeout; }
    // Makes the blocking call now waiting on this socket fail with WSAEINTR; for notification
    // handlers that run while it waits.
    void CancelBlockingCall() { RequestCancel(); }

protected:
    // The connection step of Connect: starts the connection without blocking and waits for it to
    // be made, at most the blocking time-out (taken from the monotonic clock; interrupted waits
    // go on until the deadline). TRUE when connected. FALSE on failure, with the error
    // (WSAECONNREFUSED, WSAEHOSTUNREACH, WSAHOST_NOT_FOUND, ...; WSAETIMEDOUT when the time-out
    // passed, as against a controller whose accept queue is full and drops the handshake;
    // WSAEINTR when the socket was closed or the call cancelled meanwhile). Every failure closes
    // the socket, so the system gives the attempt up too; Create again to retry.
    BOOL ConnectHelper(const char* lpszHostAddress, UINT nHostPort) override;

private:
    DWORD m_dwBlockingTimeout;
};

} // namespace lcwin
