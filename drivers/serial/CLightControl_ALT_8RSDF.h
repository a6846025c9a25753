#pragma once

// Driver of the eight-channel ALT 8RSDF LED controller on a serial line at 19200 baud, 8N1, no
// handshaking. Every command is one 7-byte L-frame ("L", channel digit, three level digits, CR,
// LF); replies are never read. The driver keeps a level and an on/off status per channel 0 to 7;
// any other channel makes a channel operation return 0 with nothing sent or stored. Connect
// switches all channels on at their stored levels; Disconnect and destruction switch them off.
// ConnectEx reports a status code and, for a record that does not ask for the device, goes into
// virtual mode without opening anything.
//
// Ownership: the driver is its own port (the CSerial base) and closes it in Disconnect and in its
// destructor. A copy holds the same port handles as its source; the handle table closes the port
// once, whichever copy closes it first, and the other copy's writes then fail (its operations
// return 0 while it still counts itself connected).

#include "lightcontrol/CLightControl.h"
#include "platform/Export.h"
#include "serial/CSerial.h"

namespace lightcontrol {
struct SerialDriverAccess;
}

class LC_API CLightControl_ALT_8RSDF : public CLightControl, public CSerial {
    // The shared port steps set the base fields.
    friend struct lightcontrol::SerialDriverAccess;

public:
    explicit CLightControl_ALT_8RSDF(int controllerIndex);
    CLightControl_ALT_8RSDF(const CLightControl_ALT_8RSDF& other);
    CLightControl_ALT_8RSDF& operator=(const CLightControl_ALT_8RSDF& other);
    ~CLightControl_ALT_8RSDF() override;

    int Connect(const CLightControlInfo& info) override;
    // 0 connected; the open's error code; 2 for a port number below 1; 100 (record index 1) or
    // 10 for virtual mode.
    long ConnectEx(const CLightControlInfo& info) override;
    void Disconnect() override;
    void DisconnectEx() override;
    int GetLightLevel(double& level, int channel) const override;
    int GetLightLevel(int& level, int channel) const override;
    int GetLightStatus(int& status, int channel) const override;
    // Rounds (adds 0.5, truncates toward zero) and then acts as the int form.
    int SetLightLevel(double level, int channel) override;
    int SetLightLevel(int level, int channel) override;
    int SetLightStatus(int status, int channel) override;
    int SetAllLightLevel(int level) override;
    int SetLightOn(int channel) override;
    int SetLightOff(int channel) override;
    int SetLightAllOn() override;
    int SetLightAllOff() override;
    virtual int SetLightOn();
    virtual int SetLightOff();

protected:
    // One entry per channel 0 to 7.
    int m_nLightLevel[8];
    int m_nLightStatus[8];

private:
    void SwitchOffAndClose();
};
