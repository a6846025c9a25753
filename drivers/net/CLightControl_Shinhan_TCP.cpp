#include "drivers/net/CLightControl_Shinhan_TCP.h"

#include "drivers/common/internal/LevelFromDouble.h"
#include "drivers/common/internal/StatusTestRecord.h"
#include "drivers/net/internal/ShinhanTcpFrames.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr char kDefaultStatusTestAddress[] = "192.168.1.88";

struct StatusTestAddress {
    std::mutex mutex;
    std::string value;
    StatusTestAddress() {
        const char* fromEnvironment = std::getenv("LIGHTCONTROL_STATUS_TEST_ADDRESS");
        value = fromEnvironment ? fromEnvironment : kDefaultStatusTestAddress;
    }
};

StatusTestAddress& TestAddress() {
    static StatusTestAddress address;
    return address;
}

std::atomic<unsigned>& StatusReplyTimeout() {
    static std::atomic<unsigned> timeout{CLightControl_Shinhan_TCP::kDefaultStatusReplyTimeoutMs};
    return timeout;
}

std::atomic<unsigned>& ConnectTimeout() {
    static std::atomic<unsigned> timeout{CLightControl_Shinhan_TCP::kDefaultConnectTimeoutMs};
    return timeout;
}

// Read errors that mean the controller has gone; any other (nothing there yet) leaves the
// connection as it is.
bool ConnectionGone(int error) {
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN ||
           error == WSAENOTCONN || error == WSAETIMEDOUT || error == WSAENETDOWN ||
           error == WSAENETUNREACH || error == WSAEHOSTUNREACH;
}

bool ValidChannel(int channel) {
    return channel >= 0 && channel < lightcontrol::kShinhanTcpChannels;
}

} // namespace

void CLightControl_Shinhan_TCP::SetStatusTestAddress(const char* address) {
    StatusTestAddress& setting = TestAddress();
    std::lock_guard<std::mutex> lock(setting.mutex);
    setting.value = address ? address : "";
}

void CLightControl_Shinhan_TCP::UseStatusTestAddress(const char* address) {
    m_strOwnTestAddress = address ? address : "";
}

std::string CLightControl_Shinhan_TCP::StatusTestAddressInUse() const {
    return m_strOwnTestAddress.empty() ? std::string(GetStatusTestAddress()) : m_strOwnTestAddress;
}

const char* CLightControl_Shinhan_TCP::GetStatusTestAddress() {
    StatusTestAddress& setting = TestAddress();
    std::lock_guard<std::mutex> lock(setting.mutex);
    return setting.value.c_str();
}

void CLightControl_Shinhan_TCP::SetStatusReplyTimeout(unsigned ms) {
    StatusReplyTimeout() = ms;
}

unsigned CLightControl_Shinhan_TCP::GetStatusReplyTimeout() {
    return StatusReplyTimeout();
}

void CLightControl_Shinhan_TCP::SetConnectTimeout(unsigned ms) {
    ConnectTimeout() = ms;
}

unsigned CLightControl_Shinhan_TCP::GetConnectTimeout() {
    return ConnectTimeout();
}

CLightControl_Shinhan_TCP::CLightControl_Shinhan_TCP(int controllerIndex)
    : CLightControl(controllerIndex), m_dLightLevel{}, m_nLightStatus{} {
    m_nPortIndex = 1;
    m_nBaudRate = 9600;
    m_bConnected = 0;
    m_bVirtualMode = 0;
    lcwin::AfxSocketInit(nullptr);
}

CLightControl_Shinhan_TCP::~CLightControl_Shinhan_TCP() {
    if (m_bConnected == 1) {
        Close();
        m_bConnected = 0;
    }
}

int CLightControl_Shinhan_TCP::Connect(const CLightControlInfo& info) {
    if (m_bConnected == 1)
        Disconnect();
    DropPendingReport();
    const CString address = info.m_strConnectionPort;
    CString text;
    if (address.IsEmpty()) {
        text.Format("Port / IP is Null! [%s]", address.GetString());
        NotifyParent(text);
        m_bConnected = 0;
        return 0;
    }
    if (!CAsyncSocket::Create(0, SOCK_STREAM,
                              FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE,
                              nullptr)) {
        text.Format("Create Socket Fail! [%s]", address.GetString());
        NotifyParent(text);
        m_bConnected = 0;
        return 0;
    }
    // This library's rule: the connect is bounded. A controller whose accept queue is full drops
    // the handshake, and the system alone would go on trying for over two minutes.
    const lcwin::DWORD saved = GetBlockingTimeout();
    SetBlockingTimeout(GetConnectTimeout());
    const lcwin::BOOL connected = CAsyncSocket::Connect(address, lightcontrol::kShinhanTcpPort);
    SetBlockingTimeout(saved);
    if (!connected) {
        text.Format("Connect Socket Fail! [%s]", address.GetString());
        NotifyParent(text);
        Close();
        m_bConnected = 0;
        return 0;
    }
    m_strAddress = address;
    text.Format("Connect Socket Success! [%s]", address.GetString());
    NotifyParent(text);
    if (m_hSocket == INVALID_SOCKET) {
        // Lost (or closed by the parent) while the parent was being told.
        m_bConnected = 0;
        return 0;
    }
    m_bConnected = 1;
    // A controller that never got its start command is not driven: the connect fails.
    return SendCommand(lightcontrol::kShinhanTcpStartFrame,
                       static_cast<int>(std::strlen(lightcontrol::kShinhanTcpStartFrame)));
}

long CLightControl_Shinhan_TCP::ConnectEx(const CLightControlInfo&) {
    return 1;
}

void CLightControl_Shinhan_TCP::Disconnect() {
    if (m_bConnected != 1)
        return;
    Close();
    m_bConnected = 0;
    DropPendingReport();
}

void CLightControl_Shinhan_TCP::DisconnectEx() {}

int CLightControl_Shinhan_TCP::GetLightLevel(double& level, int channel) const {
    if (!ValidChannel(channel))
        return 0;
    level = m_dLightLevel[channel];
    return 1;
}

int CLightControl_Shinhan_TCP::GetLightLevel(int& level, int channel) const {
    if (!ValidChannel(channel))
        return 0;
    // Saturates for values an int cannot hold (a LAMP report can carry any number).
    level = lightcontrol::LevelTruncated(m_dLightLevel[channel]);
    return 1;
}

int CLightControl_Shinhan_TCP::GetLightStatus(int& status, int channel) const {
    if (!ValidChannel(channel))
        return 0;
    status = m_nLightStatus[channel];
    return 1;
}

int CLightControl_Shinhan_TCP::SetLightLevel(double level, int channel) {
    // A level is stored only once the controller has been sent it, so the stored level never
    // claims what the controller was not told.
    if (!ValidChannel(channel) || !lightcontrol::TruncatedLevel(level) || m_bConnected != 1)
        return 0;
    const lightcontrol::ShinhanTcpLevelFrame command =
        lightcontrol::ShinhanTcpChannelLevelFrame(channel, level);
    if (!SendCommand(command.data(), static_cast<int>(command.size())))
        return 0;
    m_dLightLevel[channel] = level;
    return 1;
}

int CLightControl_Shinhan_TCP::SetLightLevel(int level, int channel) {
    return SetLightLevel(static_cast<double>(level), channel);
}

int CLightControl_Shinhan_TCP::SetLightStatus(int status, int channel) {
    if (!ValidChannel(channel))
        return 0;
    m_nLightStatus[channel] = status;
    return 1;
}

int CLightControl_Shinhan_TCP::SetAllLightLevel(int) {
    return 1;
}
int CLightControl_Shinhan_TCP::SetLightOn(int) {
    return m_bConnected ? 1 : 0;
}
int CLightControl_Shinhan_TCP::SetLightOff(int) {
    return m_bConnected ? 1 : 0;
}
int CLightControl_Shinhan_TCP::SetLightAllOn() {
    return m_bConnected ? 1 : 0;
}
int CLightControl_Shinhan_TCP::SetLightAllOff() {
    return m_bConnected ? 1 : 0;
}
int CLightControl_Shinhan_TCP::SetLightOn() {
    return SetLightLevel(100.0, 0);
}
int CLightControl_Shinhan_TCP::SetLightOff() {
    return SetLightLevel(0.0, 0);
}

int CLightControl_Shinhan_TCP::GetStatus(int& status, CString& text) {
    if (!Connect(lightcontrol::StatusTestRecord(StatusTestAddressInUse().c_str(), -1))) {
        status = 0;
        text = "Not_Connected";
        return 0;
    }
    status = 1;
    text = "Connected";
    if (!SendCommand(lightcontrol::kShinhanTcpStatusFrame,
                     static_cast<int>(std::strlen(lightcontrol::kShinhanTcpStatusFrame))))
        return 0;
    unsigned char buffer[lightcontrol::kShinhanTcpReadSize] = {};
    // A controller that never answers must not hold the caller: silence within the time counts
    // as no reply, and the connection stays.
    const lcwin::DWORD saved = GetBlockingTimeout();
    SetBlockingTimeout(GetStatusReplyTimeout());
    const int count = Receive(buffer, lightcontrol::kShinhanTcpReadSize, 0);
    const int error = count < 0 ? GetLastError() : 0;
    SetBlockingTimeout(saved);
    if (count == 0 || (count < 0 && error != WSAETIMEDOUT && ConnectionGone(error)))
        LoseConnection();
    return lightcontrol::JudgeShinhanStatusReply(buffer, count);
}

int CLightControl_Shinhan_TCP::SendCommand(const char* bytes, int size) {
    const lcwin::DWORD saved = GetBlockingTimeout();
    SetBlockingTimeout(kSendTimeoutMs);
    const int sent = CSocket::Send(bytes, size, 0);
    SetBlockingTimeout(saved);
    if (sent == size)
        return 1;
    // Part of a command may be on the wire: what the controller reads next is no longer
    // trustworthy, so the connection is given up.
    LoseConnection();
    return 0;
}

void CLightControl_Shinhan_TCP::LoseConnection() {
    if (m_hSocket == INVALID_SOCKET)
        return;
    Close();
    m_bConnected = 0;
    DropPendingReport();
    CString text;
    text.Format("Socket Closed! [%s]", m_strAddress.GetString());
    NotifyParent(text);
}

void CLightControl_Shinhan_TCP::DropPendingReport() {
    m_strPending.clear();
    m_bDiscarding = false;
    ++m_nSession;
}

void CLightControl_Shinhan_TCP::OnReceive(int) {
    unsigned char buffer[lightcontrol::kShinhanTcpReadSize] = {};
    // Without waiting: the notification says bytes are there, and a handler must not block.
    const int count = CAsyncSocket::Receive(buffer, lightcontrol::kShinhanTcpReadSize, 0);
    if (count <= 0) {
        if (count == 0 || ConnectionGone(GetLastError()))
            LoseConnection();
        return;
    }
    std::vector<std::string> lines;
    lightcontrol::GatherLines(m_strPending, m_bDiscarding, buffer, count, lines);
    const unsigned session = m_nSession;
    for (const std::string& line : lines) {
        // The parent may have disconnected or connected anew from the last notification: the
        // rest of this read belongs to a connection that is gone.
        if (m_nSession != session)
            return;
        lightcontrol::ShinhanLampReport report;
        if (!lightcontrol::ParseShinhanLampReport(
                reinterpret_cast<const unsigned char*>(line.data()), static_cast<int>(line.size()),
                report))
            continue;
        for (int j = 0; j < report.stored; ++j)
            m_dLightLevel[j] = report.levels[j];
        if (report.notify)
            NotifyParent(lightcontrol::kShinhanTcpReportNotice);
    }
}

void CLightControl_Shinhan_TCP::OnClose(int) {
    LoseConnection();
}
