#pragma once

// Driver of an LFusion PD-series light controller on a serial line (9600 baud, 8N1, no
// handshaking). Levels go out per channel or for all channels as two hex digits; channels can be
// switched on and off; GetStatus probes the controller with the query S102 and judges its reply.
// The driver keeps one level and one status for the whole controller.
//
// The driver is its own port (second base CSerial) and closes it on Disconnect and destruction;
// the controller keeps its state. A copy holds the same port handles as its source: whichever
// of the two closes first (Disconnect, a new Connect or destruction) closes the port, after which
// the other's writes fail and go unnoticed until it is connected again.

#include "lightcontrol/CLightControl.h"
#include "serial/CSerial.h"

class LC_API CLightControl_LFusion_PDSeries : public CLightControl, public CSerial {
public:
    explicit CLightControl_LFusion_PDSeries(int controllerIndex);
    CLightControl_LFusion_PDSeries(const CLightControl_LFusion_PDSeries& other);
    CLightControl_LFusion_PDSeries& operator=(const CLightControl_LFusion_PDSeries& other);
    ~CLightControl_LFusion_PDSeries() override;

    // Opens the port; sends nothing.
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
    // controller: 1 answered OK, 2 answered with an error, 3 no recognised answer, 0 the
    // reconnect or the read failed.
    int GetStatus(int& status, lcwin::CString& text) override;
    virtual int SetLightOn();
    virtual int SetLightOff();
    // These return 1 and do nothing.
    virtual int SetLightFilter(int filter);
    virtual int GetLightFilter();
    virtual int SetLightResolution(int resolution);

protected:
    int m_nLightLevel;
    int m_nLightStatus;
};
