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

MvxlcTcp::MvxlcTcp() : m_timeoutMs(kMvxlcDefaultTimeoutMs) {}

MvxlcTcp::~MvxlcTcp() {
    Close();
}

int MvxlcTcp::Open(const char* host, unsigned port) {
    Close();
    if (!host || !*host)
        return MVXLC_ERR_ARGUMENT;
    lcwin::AfxSocketInit(nullptr);
    auto socket = std::make_unique<lcwin::CSocket>();
    if (!socket->Create())
        return MVXLC_ERR_IO;
    socket->SetBlockingTimeout(m_timeoutMs);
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
    return m_socket != nullptr;
}

int MvxlcTcp::Transact(const std::string& request, std::string& reply) {
    if (!m_socket)
        return MVXLC_ERR_NOT_CONNECTED;
    const lcwin::Deadline deadline = lcwin::Deadline::AfterMs(m_timeoutMs);
    m_socket->SetBlockingTimeout(m_timeoutMs);
    if (m_socket->Send(request.data(), static_cast<int>(request.size())) !=
        static_cast<int>(request.size())) {
        Close();
        return MVXLC_ERR_IO;
    }
    while (!protocol::TakeLine(m_pending, reply)) {
        if (m_pending.size() > protocol::kMaxLine) {
            Close();
            return MVXLC_ERR_PROTOCOL;
        }
        const long long left = deadline.RemainingMs();
        if (left == 0) {
            Close(); // a late reply would be taken for the next request's
            return MVXLC_ERR_TIMEOUT;
        }
        m_socket->SetBlockingTimeout(static_cast<lcwin::DWORD>(left));
        char buffer[256];
        const int n = m_socket->Receive(buffer, sizeof buffer);
        if (n <= 0) {
            const bool timedOut = n < 0 && lcwin::CAsyncSocket::GetLastError() == WSAETIMEDOUT;
            Close();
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
