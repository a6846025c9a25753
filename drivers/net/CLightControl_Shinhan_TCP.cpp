#include "drivers/net/CLightControl_Shinhan_TCP.h"

#include "drivers/net/internal/ShinhanTcpProtocol.h"
#include "drivers/serial/internal/LevelFromDouble.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace proto = lightcontrol::shinhantcp;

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

bool ValidChannel(int channel) {
    return channel >= 0 && channel < proto::kChannels;
}

} // namespace

void CLightControl_Shinhan_TCP::SetStatusTestAddress(const char* address) {
    StatusTestAddress& setting = TestAddress();
    std::lock_guard<std::mutex> lock(setting.mutex);
    setting.value = address ? address : "";
}

const char* CLightControl_Shinhan_TCP::GetStatusTestAddress() {
    StatusTestAddress& setting = TestAddress();
    std::lock_guard<std::mutex> lock(setting.mutex);
    return setting.value.c_str();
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
    if (!CAsyncSocket::Connect(address, proto::kControllerPort)) {
        text.Format("Connect Socket Fail! [%s]", address.GetString());
        NotifyParent(text);
        Close();
        m_bConnected = 0;
        return 0;
    }
    text.Format("Connect Socket Success! [%s]", address.GetString());
    NotifyParent(text);
    m_bConnected = 1;
    CSocket::Send(proto::kStartCommand, static_cast<int>(std::strlen(proto::kStartCommand)), 0);
    return 1;
}

long CLightControl_Shinhan_TCP::ConnectEx(const CLightControlInfo&) {
    return 1;
}

void CLightControl_Shinhan_TCP::Disconnect() {
    if (m_bConnected != 1)
        return;
    Close();
    m_bConnected = 0;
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
    if (!ValidChannel(channel))
        return 0;
    const proto::ChannelLevelCommand command = proto::FormatChannelLevel(channel, level);
    CSocket::Send(command.data(), static_cast<int>(command.size()),
                  0); // not examined: see the header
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
    CLightControlInfo info;
    info.m_nIndex = 0;
    info.m_strName = "TestLightControl";
    info.m_nControlType = -1;
    info.m_strConnectionPort = GetStatusTestAddress();
    info.m_nBaudRate = -1;
    info.m_nInitialValue = 100;
    info.m_nMinValue = 100;
    info.m_nMaxValue = 255;
    info.m_nOption = 0;
    info.m_nUseDevice = 1;
    info.m_nSpare = 0;
    if (!Connect(info)) {
        status = 0;
        text = "Not_Connected";
        return 0;
    }
    status = 1;
    text = "Connected";
    CSocket::Send(proto::kStatusCommand, static_cast<int>(std::strlen(proto::kStatusCommand)), 0);
    unsigned char buffer[proto::kReadSize] = {};
    const int count = Receive(buffer, proto::kReadSize, 0);
    return proto::JudgeStatusReply(buffer, count);
}

void CLightControl_Shinhan_TCP::OnReceive(int) {
    unsigned char buffer[proto::kReadSize] = {};
    const int count = Receive(buffer, proto::kReadSize, 0);
    proto::LampReport report;
    if (!proto::ParseLampReport(buffer, count, report))
        return;
    for (int j = 0; j < report.stored; ++j)
        m_dLightLevel[j] = report.levels[j];
    if (report.notify)
        NotifyParent("[LightControl] Update Current Light Value!");
}
