#pragma once

// Driver of the single-output PSD1010 LED controller on a serial line. It knows one command, the
// level command ("w", the level in at least three digits, CR); channel arguments are accepted and
// not used. Nothing is sent on connecting or disconnecting, and replies are never read. The line
// runs with the configuration that opening the port applies.
//
// Ownership: the driver is its own port (the CSerial base) and closes it in Disconnect, in a new
// Connect and in its destructor. A copy holds the same port handles as its source; the handle
// table closes the port once, whichever copy closes it first, and the other copy's writes then
// fail (SetLightLevel returns 0 while it still counts itself connected).

#include "lightcontrol/CLightControl.h"
#include "platform/Export.h"
#include "serial/CSerial.h"

namespace lightcontrol {
struct SerialDriverAccess;
}

class LC_API CLightControl_PSD1010 : public CLightControl, public CSerial {
    // The shared port steps set the base fields.
    friend struct lightcontrol::SerialDriverAccess;

public:
    explicit CLightControl_PSD1010(int controllerIndex);
    CLightControl_PSD1010(const CLightControl_PSD1010& other);
    CLightControl_PSD1010& operator=(const CLightControl_PSD1010& other);
    ~CLightControl_PSD1010() override;

    int Connect(const CLightControlInfo& info) override;
    long ConnectEx(const CLightControlInfo& info) override;
    void Disconnect() override;
    void DisconnectEx() override;
    int GetLightLevel(double& level, int channel) const override;
    int GetLightLevel(int& level, int channel) const override;
    int GetLightStatus(int& status, int channel) const override;
    // Truncates the level toward zero, then acts as the int form.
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
};
