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
// the other's writes fail and go unnoticed until it is connected again.

#include "lightcontrol/CLightControl.h"
#include "serial/CSerial.h"

class LC_API CLightControl_KSVision_PDSeries : public CLightControl, public CSerial {
public:
    explicit CLightControl_KSVision_PDSeries(int controllerIndex);
    CLightControl_KSVision_PDSeries(const CLightControl_KSVision_PDSeries& other);
    CLightControl_KSVision_PDSeries& operator=(const CLightControl_KSVision_PDSeries& other);
    ~CLightControl_KSVision_PDSeries() override;

    // Opens the port and sends the connect command CTON.
    int Connect(const CLightControlInfo& info) override;
    long ConnectEx(const CLightControlInfo& info) override;
    void Disconnect() override;
    void DisconnectEx() override;
    int GetLightLevel(double& level, int channel) const override;
    int GetLightLevel(int& level, int channel) const override;
    int GetLightStatus(int& status, int channel) const override;
    int SetLightLevel(double level, int channel) override;
    // Levels outside 0..255 are refused with 0 and nothing is sent.
    int SetLightLevel(int level, int channel) override;
    int SetLightStatus(int status, int channel) override;
    int SetAllLightLevel(int level) override;
    int SetLightOn(int channel) override;
    int SetLightOff(int channel) override;
    int SetLightAllOn() override;
    int SetLightAllOff() override;
    // Reconnects with a test record (the stored settings become that record) and probes the
    // controller: 1 answered RERR, 3 any other answer or none, 0 the reconnect or the read failed.
    int GetStatus(int& status, lcwin::CString& text) override;
    virtual int SetLightOn();
    virtual int SetLightOff();

protected:
    int m_nLightLevel;
    int m_nLightStatus;
};
