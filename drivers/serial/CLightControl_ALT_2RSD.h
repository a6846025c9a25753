#pragma once

// Driver of the two-channel ALT 2RSD LED controller on a serial line at 19200 baud, 8N1, no
// handshaking. Every command is one L-frame ("L", channel, three level digits, CR, LF); replies
// are never read. One level serves both channels: the last one set, which SetLightOn sends.
// Connect switches both channels on; Disconnect and destruction switch them off (level 0) first.
//
// Ownership: the driver is its own port (the CSerial base) and closes it in Disconnect and in its
// destructor. A copy holds the same port handles as its source; the handle table closes the port
// once, whichever copy closes it first; the other copy's next write finds the port closed and
// that copy then counts as not connected.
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

class LC_API CLightControl_ALT_2RSD : public CLightControl, public CSerial {
    // The shared port steps set the base fields.
    friend struct lightcontrol::SerialDriverAccess;

public:
    // Not connected, level and status 0; opens and sends nothing. Copies share the port (see
    // Ownership). The destructor does what Disconnect does: if connected, level 0 to channels 0
    // and 1 with 200 ms after each, then closes the port.
    explicit CLightControl_ALT_2RSD(int controllerIndex);
    CLightControl_ALT_2RSD(const CLightControl_ALT_2RSD& other);
    CLightControl_ALT_2RSD& operator=(const CLightControl_ALT_2RSD& other);
    ~CLightControl_ALT_2RSD() override;

    // Stores the record, opens COM<n> (from 10 on the long name) at 19200 8N1 and switches both
    // channels on (SetLightAllOn). 1 connected; 0 for a port number below 1 (nothing changes),
    // a port that does not open, or switch-on frames that did not go out (the port is closed
    // again and the driver stays disconnected).
    int Connect(const CLightControlInfo& info) override;
    // Returns 1 and does nothing.
    long ConnectEx(const CLightControlInfo& info) override;
    // If connected: level 0 to channels 0 and 1 with 200 ms after each, then closes the port.
    void Disconnect() override;
    // Does nothing.
    void DisconnectEx() override;
    // The shared level (the channel is not used); 1 if connected, 0 (output untouched) if not.
    int GetLightLevel(double& level, int channel) const override;
    int GetLightLevel(int& level, int channel) const override;
    // The stored status; 1 if connected, 0 if not.
    int GetLightStatus(int& status, int channel) const override;
    // Rounds to the nearest integer, halves up (floor(x + 0.5): -0.5 gives 0, -0.6 gives -1),
    // then acts as the int form. A level that is not finite or outside the int range: 0.
    int SetLightLevel(double level, int channel) override;
    // Sends "L<channel><level, 3 digits>" CR LF. 0 when not connected, for a level outside
    // 0..255 (nothing sent) or when the frame did not go out whole; else stores the level, 1.
    int SetLightLevel(int level, int channel) override;
    // Stores the status (nothing sent); 1 if connected, 0 if not.
    int SetLightStatus(int status, int channel) override;
    // Returns 1 and does nothing.
    int SetAllLightLevel(int level) override;
    // Sends the first 7 bytes of the channel's L-frame with the shared level (SetLightOn) or 0;
    // 1 when it went out whole, 0 when not or not connected. Nothing is stored.
    int SetLightOn(int channel) override;
    int SetLightOff(int channel) override;
    // SetLightOn (SetLightOff) for channels 0 and 1 with 10 ms after each. Both frames are
    // tried; 1 when both went out, 0 when either did not or the driver is not connected.
    int SetLightAllOn() override;
    int SetLightAllOff() override;
    // Return 1 and do nothing.
    virtual int SetLightOn();
    virtual int SetLightOff();

protected:
    // The level and the on/off status the driver stores, one of each for all channels.
    int m_nLightLevel;
    int m_nLightStatus;

private:
    void SwitchOffAndClose();
};
