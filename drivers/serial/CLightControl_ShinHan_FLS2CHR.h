#pragma once

// Driver of a ShinHan FLS2CHR light controller on a serial line (9600 baud, 8N1, no
// handshaking). Connect sends C; a level goes out as A and at least three digits, for the whole
// controller (the channel arguments are not used). Replies are never read. Switching channels
// is not part of this controller's commands: those operations only report the connection.
//
// The driver is its own port (second base CSerial) and closes it on Disconnect and destruction;
// the controller keeps its last level. A copy holds the same port handles as its source:
// whichever of the two closes first (Disconnect, a new Connect or destruction) closes the port,
// after which the other's writes fail and go unnoticed until it is connected again.

#include "lightcontrol/CLightControl.h"
#include "serial/CSerial.h"

namespace lightcontrol {
struct SerialDriverAccess;
}

class LC_API CLightControl_ShinHan_FLS2CHR : public CLightControl, public CSerial {
    // The shared port steps set the base fields.
    friend struct lightcontrol::SerialDriverAccess;

public:
    explicit CLightControl_ShinHan_FLS2CHR(int controllerIndex);
    CLightControl_ShinHan_FLS2CHR(const CLightControl_ShinHan_FLS2CHR& other);
    CLightControl_ShinHan_FLS2CHR& operator=(const CLightControl_ShinHan_FLS2CHR& other);
    ~CLightControl_ShinHan_FLS2CHR() override;

    // Opens the port and sends the connect command. GetBaudRate then reports the record's bit
    // rate, although the line runs at 9600.
    int Connect(const CLightControlInfo& info) override;
    long ConnectEx(const CLightControlInfo& info) override;
    void Disconnect() override;
    void DisconnectEx() override;
    int GetLightLevel(double& level, int channel) const override;
    int GetLightLevel(int& level, int channel) const override;
    int GetLightStatus(int& status, int channel) const override;
    // Rounds the level (adds 0.5, truncates toward zero) and acts as the int form.
    int SetLightLevel(double level, int channel) override;
    // Sends the level unchanged (no range test).
    int SetLightLevel(int level, int channel) override;
    // Stores the status for GetLightStatus; sends nothing.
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
