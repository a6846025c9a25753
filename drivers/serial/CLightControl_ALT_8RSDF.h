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

class LC_API CLightControl_ALT_8RSDF : public CLightControl, public CSerial {
    // The shared port steps set the base fields.
    friend struct lightcontrol::SerialDriverAccess;

public:
    // Not connected, every level and status 0; opens and sends nothing. Copies share the port
    // (see Ownership). The destructor does what Disconnect does: if connected, every channel
    // off (eight frames, 10 ms after each), then closes the port.
    explicit CLightControl_ALT_8RSDF(int controllerIndex);
    CLightControl_ALT_8RSDF(const CLightControl_ALT_8RSDF& other);
    CLightControl_ALT_8RSDF& operator=(const CLightControl_ALT_8RSDF& other);
    ~CLightControl_ALT_8RSDF() override;

    // Stores the record, opens COM<n> (from 10 on the long name) at 19200 8N1 and switches all
    // channels on at their levels (SetLightAllOn). 1 connected; 0 for a port number below 1,
    // a port that does not open, or switch-on frames that did not go out (the port is closed
    // again and the driver stays disconnected).
    int Connect(const CLightControlInfo& info) override;
    // As Connect, with a status code: 0 connected; the open's error code; 2 for a port number
    // below 1; 100 (record index 1) or 10 for virtual mode (record not using the device);
    // 1460 when switch-on frames ran out of time and 1167 when the line went away during them
    // (the port is closed again and the driver stays disconnected).
    long ConnectEx(const CLightControlInfo& info) override;
    // If connected: SetLightAllOff, then closes the port.
    void Disconnect() override;
    // As Disconnect.
    void DisconnectEx() override;
    // The channel's stored level; 1 if connected and the channel is 0..7, else 0.
    int GetLightLevel(double& level, int channel) const override;
    int GetLightLevel(int& level, int channel) const override;
    // The channel's stored status; 1 if connected and the channel is 0..7, else 0.
    int GetLightStatus(int& status, int channel) const override;
    // Rounds to the nearest integer, halves up (floor(x + 0.5): -0.5 gives 0, -0.6 gives -1),
    // then acts as the int form. A level that is not finite or outside the int range: 0.
    int SetLightLevel(double level, int channel) override;
    // Sends "L<channel><level, 3 digits>" CR LF. 0 when not connected, for a channel outside
    // 0..7 or a level outside 0..255 (nothing sent) or when the frame did not go out whole; else
    // stores the channel's level, 1.
    int SetLightLevel(int level, int channel) override;
    // Stores the channel's status (nothing sent); 1 if connected and the channel is 0..7.
    int SetLightStatus(int status, int channel) override;
    // Returns 1 and does nothing.
    int SetAllLightLevel(int level) override;
    // Sends the channel's L-frame with its stored level (SetLightOn) or 0; when it went out
    // whole the channel's status becomes 1 (0) and the result is 1, else 0.
    int SetLightOn(int channel) override;
    int SetLightOff(int channel) override;
    // SetLightOn (SetLightOff) for channels 0 to 7 with 10 ms after each. Every frame is tried;
    // 1 when all went out, 0 when any did not or the driver is not connected.
    int SetLightAllOn() override;
    int SetLightAllOff() override;
    // Return 1 and do nothing.
    virtual int SetLightOn();
    virtual int SetLightOff();

protected:
    // One entry per channel 0 to 7.
    int m_nLightLevel[8];
    int m_nLightStatus[8];

private:
    void SwitchOffAndClose();
};
