#pragma once

// Driver of the Shinhan LED controller reached over TCP: a client of the controller's port 88
// that sends short ASCII commands ending in CR LF. The controller may report the levels of its
// nine channels at any time in a line that begins with LAMP; the driver takes such a report in its
// receive notification, stores the levels and tells the parent. GetStatus is a connection
// self-test: it connects to the status-test address, sends the status command and judges the
// reply (0 none, 1 OK, 2 NG, 3 other), and stays connected there.
//
// Threads: the driver is itself a blocking socket and belongs to the thread that connects it.
// That thread must pump the socket notifications (CAsyncSocket::PumpNotifications, or the
// descriptor from CAsyncSocket::GetNotificationDescriptor in its event loop) for LAMP reports to
// arrive; they also arrive while another blocking socket call of that thread waits.
//
// Ownership: the driver owns its socket and closes it in Disconnect, in a new Connect and in its
// destructor. It cannot be copied. The parent callback belongs to the application.
//
// The status-test address starts as the environment variable LIGHTCONTROL_STATUS_TEST_ADDRESS
// when it is set, else 192.168.1.88, the controller's address on its private network.

#include "lightcontrol/CLightControl.h"
#include "platform/CSocket.h"
#include "platform/Export.h"

class LC_API CLightControl_Shinhan_TCP : public CLightControl, public lcwin::CSocket {
public:
    explicit CLightControl_Shinhan_TCP(int controllerIndex);
    CLightControl_Shinhan_TCP(const CLightControl_Shinhan_TCP&) = delete;
    CLightControl_Shinhan_TCP& operator=(const CLightControl_Shinhan_TCP&) = delete;
    ~CLightControl_Shinhan_TCP() override;

    // Connects to port 88 of the address in m_strConnectionPort and sends the start command.
    int Connect(const CLightControlInfo& info) override;
    long ConnectEx(const CLightControlInfo& info) override;
    void Disconnect() override;
    void DisconnectEx() override;
    int GetLightLevel(double& level, int channel) const override;
    int GetLightLevel(int& level, int channel) const override;
    int GetLightStatus(int& status, int channel) const override;
    int SetLightLevel(double level, int channel) override;
    int SetLightLevel(int level, int channel) override;
    int SetLightStatus(int status, int channel) override;
    int SetAllLightLevel(int level) override;
    int SetLightOn(int channel) override;
    int SetLightOff(int channel) override;
    int SetLightAllOn() override;
    int SetLightAllOff() override;
    int GetStatus(int& status, lcwin::CString& text) override;
    // Level 100 and 0 on channel 0.
    virtual int SetLightOn();
    virtual int SetLightOff();

    // The address GetStatus tests. Set it before drivers use it; the pointer returned stays valid
    // until the next SetStatusTestAddress.
    static void SetStatusTestAddress(const char* address);
    static const char* GetStatusTestAddress();

protected:
    // Reads once and takes a LAMP report.
    void OnReceive(int nErrorCode) override;

    double m_dLightLevel[9];
    int m_nLightStatus[9];
};
