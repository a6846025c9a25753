#pragma once

// Driver of the single-output PSD1010 LED controller on a serial line. It knows one command, the
// level command ("w", the level in at least three digits, CR); channel arguments are accepted and
// not used. Nothing is sent on connecting or disconnecting, and replies are never read. The line
// runs with the configuration that opening the port applies.
//
// Ownership: the driver is its own port (the CSerial base) and closes it in Disconnect, in a new
// Connect and in its destructor. A copy holds the same port handles as its source; the handle
// table closes the port once, whichever copy closes it first; the other copy's next write finds
// the port closed and that copy then counts as not connected.
//
// Writes: every frame ends within 500 ms + twice its line time (the port's write time-outs). A
// frame that does not go out whole makes its operation return 0 and store nothing. A write that
// finds the line gone (the device removed or hung up) closes the port: the driver then answers as
// not connected until a Connect finds the device back.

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
    // Not connected, level and status 0, bit rate 9600; opens and sends nothing. Copies share
    // the port. The destructor closes the port if connected; it sends nothing.
    explicit CLightControl_PSD1010(int controllerIndex);
    CLightControl_PSD1010(const CLightControl_PSD1010& other);
    CLightControl_PSD1010& operator=(const CLightControl_PSD1010& other);
    ~CLightControl_PSD1010() override;

    // Stores the record and opens COM<n> (the short name for every number), passing the
    // record's bit rate as the input-queue size; sends nothing. 1 connected; 0 for a port
    // number below 1 or a port that does not open.
    int Connect(const CLightControlInfo& info) override;
    // Returns 1 and does nothing.
    long ConnectEx(const CLightControlInfo& info) override;
    // If connected, closes the port; sends nothing.
    void Disconnect() override;
    // Does nothing.
    void DisconnectEx() override;
    // The stored value; 1 if connected, 0 (output untouched) if not. Sends nothing.
    int GetLightLevel(double& level, int channel) const override;
    int GetLightLevel(int& level, int channel) const override;
    int GetLightStatus(int& status, int channel) const override;
    // Truncates the level toward zero, then acts as the int form. A level that is not finite or
    // outside the int range: 0, nothing sent or stored.
    int SetLightLevel(double level, int channel) override;
    // Sends "w<level, at least 3 digits>" CR (the channel is not used). 1 when it went out
    // whole (the level is stored); 0 when not, or not connected.
    int SetLightLevel(int level, int channel) override;
    // Stores the status for GetLightStatus; sends nothing. 1 if connected, 0 if not.
    int SetLightStatus(int status, int channel) override;
    // Returns 1 and does nothing.
    int SetAllLightLevel(int level) override;
    // The controller has no switch command: these send nothing; 1 if connected, 0 if not.
    int SetLightOn(int channel) override;
    int SetLightOff(int channel) override;
    int SetLightAllOn() override;
    int SetLightAllOff() override;
    virtual int SetLightOn();
    virtual int SetLightOff();

protected:
    // The level and the on/off status the driver stores, one of each for all channels.
    int m_nLightLevel;
    int m_nLightStatus;
};
