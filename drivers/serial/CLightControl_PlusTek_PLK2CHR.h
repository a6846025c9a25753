#pragma once

// Driver of a PlusTek PLK2CHR light controller on a serial line (38400 baud, 8N1, no
// handshaking). Connect sends setonex ffffffff; a level goes out as setbrightness with the
// channel and the level in decimal. Replies are never read. The driver keeps one level for the
// whole controller; switching and status operations only report the connection.
//
// The driver is its own port (second base CSerial) and closes it on Disconnect and destruction;
// the controller keeps its state. A copy holds the same port handles as its source: whichever
// of the two closes first (Disconnect, a new Connect or destruction) closes the port, after which
// the other's writes fail and go unnoticed until it is connected again.

#include "lightcontrol/CLightControl.h"
#include "serial/CSerial.h"

namespace lightcontrol {
struct SerialDriverAccess;
}

class LC_API CLightControl_PlusTek_PLK2CHR : public CLightControl, public CSerial {
    // The shared port steps set the base fields.
    friend struct lightcontrol::SerialDriverAccess;

public:
    explicit CLightControl_PlusTek_PLK2CHR(int controllerIndex);
    CLightControl_PlusTek_PLK2CHR(const CLightControl_PlusTek_PLK2CHR& other);
    CLightControl_PlusTek_PLK2CHR& operator=(const CLightControl_PlusTek_PLK2CHR& other);
    ~CLightControl_PlusTek_PLK2CHR() override;

    // Opens the port and sends the connect command. The line runs at 38400 whatever the record
    // asks; GetBaudRate reports the record's bit rate.
    int Connect(const CLightControlInfo& info) override;
    long ConnectEx(const CLightControlInfo& info) override;
    void Disconnect() override;
    void DisconnectEx() override;
    int GetLightLevel(double& level, int channel) const override;
    int GetLightLevel(int& level, int channel) const override;
    // Always reports 0 when connected.
    int GetLightStatus(int& status, int channel) const override;
    // Rounds the level (adds 0.5, truncates toward zero) and acts as the int form.
    int SetLightLevel(double level, int channel) override;
    // Sends the channel and level unchanged (no range test).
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
};
