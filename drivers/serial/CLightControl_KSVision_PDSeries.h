#pragma once

// Driver of a KSVision PD-series light controller on a serial line (9600 baud, 8N1, no
// handshaking), with the PD-series commands: Connect sends CTON, levels go out per channel or
// for all channels as two hex digits, channels can be switched on and off, and GetStatus probes
// the controller with an empty line, to which it answers RERR. The driver keeps one level and
// one status for the whole controller.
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

class LC_API CLightControl_KSVision_PDSeries : public CLightControl, public CSerial {
    // The shared port steps set the base fields.
    friend struct lightcontrol::SerialDriverAccess;

public:
    // Not connected, level 100, status 0, port index 1, bit rate 9600; opens and sends nothing.
    // Copies share the port. The destructor closes the port if connected; it sends nothing.
    explicit CLightControl_KSVision_PDSeries(int controllerIndex);
    CLightControl_KSVision_PDSeries(const CLightControl_KSVision_PDSeries& other);
    CLightControl_KSVision_PDSeries& operator=(const CLightControl_KSVision_PDSeries& other);
    ~CLightControl_KSVision_PDSeries() override;

    // Opens the port and sends the connect command "CTON" CR LF. 1 connected; 0 for a port number
    // below 1, a port that does not open, or a connect command that did not go out (the port is
    // closed again and the driver stays disconnected).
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
    // Adds 0.5 and truncates toward zero, then acts as the int form. A level that is not finite
    // or outside the int range: 0, nothing sent or stored.
    int SetLightLevel(double level, int channel) override;
    // Sends "C<channel + 1><two hex digits>" CR LF. 0 when not connected, for a negative channel
    // or a level outside 0..255 (nothing sent) or when the command did not go out whole; else
    // the level is stored, 1.
    int SetLightLevel(int level, int channel) override;
    // Sends "H<channel + 1>ON" (status not 0) or "H<channel + 1>OF" CR LF; stores the status and
    // returns 1 when it went out whole. A negative channel: 0, nothing sent or stored.
    int SetLightStatus(int status, int channel) override;
    // Sends "CT<two hex digits>" CR LF; stores the level and returns 1 when it went out whole.
    // Not connected, a level outside 0..255 or a command that did not go out: 0.
    int SetAllLightLevel(int level) override;
    // Sends "H<channel + 1>ON" ("...OF") CR LF; stores nothing. 1 when it went out whole; 0 when
    // not, when not connected or for a negative channel (nothing sent).
    int SetLightOn(int channel) override;
    int SetLightOff(int channel) override;
    // Send nothing; 1 if connected, 0 if not.
    int SetLightAllOn() override;
    int SetLightAllOff() override;
    // Reconnects with a test record (the stored settings become that record) and probes the
    // controller with an empty line: 1 answered RERR, 3 any other answer or none, 0 the
    // reconnect, the probe's write or the read failed. The status output is 1 ("Connected")
    // once the reconnect worked, else 0 ("Not_Connected").
    int GetStatus(int& status, lcwin::CString& text) override;
    // Send nothing; 1 if connected, 0 if not.
    virtual int SetLightOn();
    virtual int SetLightOff();

protected:
    // The level and the on/off status the driver stores, one of each for all channels.
    int m_nLightLevel;
    int m_nLightStatus;
};
