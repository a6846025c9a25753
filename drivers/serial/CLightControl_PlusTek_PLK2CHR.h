#pragma once

// Driver of a PlusTek PLK2CHR light controller on a serial line (38400 baud, 8N1, no
// handshaking). Connect sends setonex ffffffff; a level goes out as setbrightness with the
// channel and the level in decimal. Replies are never read. The driver keeps one level for the
// whole controller; switching and status operations only report the connection.
//
// The driver is its own port (second base CSerial) and closes it on Disconnect and destruction;
// the controller keeps its state. A copy holds the same port handles as its source: whichever
// of the two closes first (Disconnect, a new Connect or destruction) closes the port, after which
// the other's next write finds the port closed (0) and it counts as not connected.
//
// Writes: every frame ends within 500 ms + twice its line time (the port's write time-outs). A
// frame that does not go out whole makes its operation return 0 and store nothing. A write that
// finds the line gone (the device removed or hung up) closes the port: the driver then answers as
// not connected until a Connect finds the device back.

#include "lightcontrol/CLightControl.h"
#include "serial/CSerial.h"

namespace lightcontrol {
struct SerialDriverAccess;
}

class LC_API CLightControl_PlusTek_PLK2CHR : public CLightControl, public CSerial {
    // The shared port steps set the base fields.
    friend struct lightcontrol::SerialDriverAccess;

public:
    // Not connected, level and status 0, port index 1, bit rate 38400; opens and sends nothing.
    // Copies share the port. The destructor closes the port if connected; it sends nothing.
    explicit CLightControl_PlusTek_PLK2CHR(int controllerIndex);
    CLightControl_PlusTek_PLK2CHR(const CLightControl_PlusTek_PLK2CHR& other);
    CLightControl_PlusTek_PLK2CHR& operator=(const CLightControl_PlusTek_PLK2CHR& other);
    ~CLightControl_PlusTek_PLK2CHR() override;

    // Opens the port and sends the connect command "setonex ffffffff" CR. The line runs at 38400
    // whatever the record asks; GetBaudRate reports the record's bit rate. 1 connected; 0 for a
    // port number below 1, a port that does not open, or a connect command that did not go out
    // (the port is closed again and the driver stays disconnected).
    int Connect(const CLightControlInfo& info) override;
    // Returns 1 and does nothing.
    long ConnectEx(const CLightControlInfo& info) override;
    // If connected, closes the port; sends nothing.
    void Disconnect() override;
    // Does nothing.
    void DisconnectEx() override;
    // The last level set, whatever the channel; 1 if connected, 0 (output untouched) if not.
    int GetLightLevel(double& level, int channel) const override;
    int GetLightLevel(int& level, int channel) const override;
    // Always reports 0 when connected.
    int GetLightStatus(int& status, int channel) const override;
    // Rounds to the nearest integer, halves up (floor(x + 0.5): -0.5 gives 0, -0.6 gives -1),
    // then acts as the int form. A level that is not finite or outside the int range: 0, nothing
    // sent or stored.
    int SetLightLevel(double level, int channel) override;
    // Sends "setbrightness <channel> <level>" CR, both unchanged (no range test). 1 when it went
    // out whole (the level is stored); 0 when not, or not connected.
    int SetLightLevel(int level, int channel) override;
    // Stores nothing and sends nothing; 1 if connected, 0 if not.
    int SetLightStatus(int status, int channel) override;
    // Returns 1 and does nothing.
    int SetAllLightLevel(int level) override;
    // Send nothing (Connect has switched every channel on); 1 if connected, 0 if not.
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
