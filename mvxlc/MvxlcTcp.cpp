#include "mvxlc/MvxlcTcp.h"

#include "mvxlc/internal/MvxlcProtocol.h"
#include "platform/CSocket.h"
#include "platform/internal/Clock.h"

namespace mvsol {

const char* MvxlcResultText(int result) {
    switch (result) {
    case MVXLC_OK:
        return "done";
    case MVXLC_ERR_NOT_CONNECTED:
        return "not connected";
    case MVXLC_ERR_IO:
        return "connection failed";
    case MVXLC_ERR_TIMEOUT:
        return "no reply in time";
    case MVXLC_ERR_PROTOCOL:
        return "reply not understood or request refused";
    case MVXLC_ERR_CHANNEL:
        return "no such channel";
    case MVXLC_ERR_LEVEL:
        return "level out of range";
    case MVXLC_ERR_ARGUMENT:
        return "bad argument";
    case MVXLC_ERR_ADDRESS:
        return "controller not reachable";
    case MVXLC_ERR_BUSY:
        return "controller busy";
    default:
        return "unknown result";
    }
}

// The client's connection. Its notifications arrive while the opening thread pumps: the
// controller closing or resetting an idle connection is seen there, not only at the next request.
class MvxlcTcp::LinkSocket : public lcwin::CSocket {
public:
    explicit LinkSocket(MvxlcTcp& owner) : m_owner(owner) {}

protected:
    void OnReceive(int) override { m_owner.TakeUnasked(); }
    void OnClose(int) override { m_owner.LoseConnection(); }

private:
    MvxlcTcp& m_owner;
};

MvxlcTcp::MvxlcTcp()
    : m_timeoutMs(kMvxlcDefaultTimeoutMs), m_connectTimeoutMs(kMvxlcDefaultConnectTimeoutMs) {}

MvxlcTcp::~MvxlcTcp() {
    Close();
}

int MvxlcTcp::Open(const char* host, unsigned port) {
    Close();
    if (!host || !*host)
        return MVXLC_ERR_ARGUMENT;
    lcwin::AfxSocketInit(nullptr);
    auto socket = std::make_unique<LinkSocket>(*this);
    if (!socket->Create())
        return MVXLC_ERR_IO;
    // Bounded: a controller whose accept queue is full drops the handshake, and the system alone
    // would go on trying for minutes. A failed Connect closes the socket.
    socket->SetBlockingTimeout(m_connectTimeoutMs);
    if (!socket->Connect(host, port))
        return MVXLC_ERR_ADDRESS;
    m_socket = std::move(socket);
    m_pending.clear();
    return MVXLC_OK;
}

void MvxlcTcp::Close() {
    m_socket.reset();
    m_pending.clear();
}

bool MvxlcTcp::IsOpen() const {
    return m_socket != nullptr && m_socket->m_hSocket != INVALID_SOCKET;
}

void MvxlcTcp::SetConnectionLostHandler(std::function<void()> handler) {
    m_onLost = std::move(handler);
}

void MvxlcTcp::LoseConnection() {
    if (!IsOpen())
        return;
    // Closed, not destroyed: this may run in the socket's own notification.
    m_socket->Close();
    m_pending.clear();
    if (m_onLost) {
        const std::function<void()> told = m_onLost;
        told();
    }
}

void MvxlcTcp::TakeUnasked() {
    if (!IsOpen())
        return;
    char buffer[256];
    // Without waiting: a notification handler must not block.
    const int n = m_socket->CAsyncSocket::Receive(buffer, sizeof buffer);
    if (n == 0 || (n < 0 && lcwin::CAsyncSocket::GetLastError() != WSAEWOULDBLOCK)) {
        LoseConnection();
        return;
    }
    if (n > 0)
        m_pending.append(buffer, static_cast<size_t>(n));
    // A controller that talks without being asked beyond a line is not one this client can follow.
    if (m_pending.size() > protocol::kMaxLine)
        LoseConnection();
}

int MvxlcTcp::Transact(const std::string& request, std::string& reply) {
    if (!IsOpen())
        return MVXLC_ERR_NOT_CONNECTED;
    const lcwin::Deadline deadline = lcwin::Deadline::AfterMs(m_timeoutMs);
    m_socket->SetBlockingTimeout(m_timeoutMs);
    if (m_socket->Send(request.data(), static_cast<int>(request.size())) !=
        static_cast<int>(request.size())) {
        LoseConnection();
        return MVXLC_ERR_IO;
    }
    while (!protocol::TakeLine(m_pending, reply)) {
        if (m_pending.size() > protocol::kMaxLine) {
            LoseConnection();
            return MVXLC_ERR_PROTOCOL;
        }
        const long long left = deadline.RemainingMs();
        if (left == 0) {
            LoseConnection(); // a late reply would be taken for the next request's
            return MVXLC_ERR_TIMEOUT;
        }
        m_socket->SetBlockingTimeout(static_cast<lcwin::DWORD>(left));
        char buffer[256];
        const int n = m_socket->Receive(buffer, sizeof buffer);
        if (n <= 0) {
            const bool timedOut = n < 0 && lcwin::CAsyncSocket::GetLastError() == WSAETIMEDOUT;
            LoseConnection();
            return timedOut ? MVXLC_ERR_TIMEOUT : MVXLC_ERR_IO;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
    }
    return MVXLC_OK;
}

int MvxlcTcp::SetBrightness(int channel, int level) {
    std::string reply;
    if (const int rc = Transact(protocol::FormatSet(channel, level), reply))
        return rc;
    bool hasValue = false;
    int value = 0;
    const int code = protocol::ParseReply(reply, hasValue, value);
    return code == MVXLC_OK && hasValue ? MVXLC_ERR_PROTOCOL : code;
}

int MvxlcTcp::GetBrightness(int channel, int* level) {
    if (!level)
        return MVXLC_ERR_ARGUMENT;
    std::string reply;
    if (const int rc = Transact(protocol::FormatGet(channel), reply))
        return rc;
    bool hasValue = false;
    int value = 0;
    const int code = protocol::ParseReply(reply, hasValue, value);
    if (code != MVXLC_OK)
        return code;
    if (!hasValue)
        return MVXLC_ERR_PROTOCOL;
    *level = value;
    return MVXLC_OK;
}

} // namespace mvsol
