#pragma once

// Driver of the two-channel ALT 2RSD LED controller on a serial line at 19200 baud, 8N1, no
// handshaking. Every command is one L-frame ("L", channel, three level digits, CR, LF); replies
// are never read. One level serves both channels: the last one set, which SetLightOn sends.
// Connect switches both channels on; Disconnect and destruction switch them off (level 0) first.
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

class LC_API CLightControl_ALT_2RSD : public CLightControl, public CSerial {
    // The shared port steps set the base fields.
    friend struct lightcontrol::SerialDriverAccess;

public:
    explicit CLightControl_ALT_2RSD(int controllerIndex);
    CLightControl_ALT_2RSD(const CLightControl_ALT_2RSD& other);
    CLightControl_ALT_2RSD& operator=(const CLightControl_ALT_2RSD& other);
    ~CLightControl_ALT_2RSD() override;

    int Connect(const CLightControlInfo& info) override;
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
    int m_nLightLevel;
    int m_nLightStatus;

private:
    void SwitchOffAndClose();
};
