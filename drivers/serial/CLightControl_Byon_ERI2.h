#pragma once

// Driver of the Byon ERI2 LED controller, which takes plain-text commands ("seton", then
// "setbrightness" for every level set) on a serial line at 38400 baud. The driver opens and
// writes its port itself with synchronous communication calls and keeps its own handle; its
// CSerial base stays closed. It tracks the connection by that handle alone and never sets the
// interface's connected flag, port index or bit rate, so GetConnected and GetStatus always report
// not connected. Replies are never read.
//
// Ownership: the driver owns m_hComm and closes it in Disconnect, in a new Connect and in its
// destructor. A copy holds the same handle value as its source; the handle table closes the port
// once, whichever copy closes it first; the other copy's next write finds the handle closed,
// returns 0 and lets the handle go.
//
// Writes: every command ends within 500 ms + twice its line time (the port's write time-outs). A
// command that does not go out whole makes its operation return 0 and store nothing. A write that
// finds the line gone (the device removed or hung up) closes the handle, as Disconnect does;
// Connect opens the device again once it is back.

#include "lightcontrol/CLightControl.h"
#include "platform/Export.h"
#include "platform/WinTypes.h"
#include "serial/CSerial.h"

class LC_API CLightControl_Byon_ERI2 : public CLightControl, public CSerial {
public:
    // No port open, level 0; opens and sends nothing. Copies hold the same handle (see
    // Ownership). The destructor closes the handle; it sends nothing.
    explicit CLightControl_Byon_ERI2(int controllerIndex);
    CLightControl_Byon_ERI2(const CLightControl_Byon_ERI2& other);
    CLightControl_Byon_ERI2& operator=(const CLightControl_Byon_ERI2& other);
    ~CLightControl_Byon_ERI2() override;

    // Stores the record, closes a handle still held, opens COM<n> (the short name for every
    // number) at 38400 8N1 without flow control, with the read and the frame write time-outs,
    // and takes the record's initial value as its level. 1 open; 0 when it does not open or
    // cannot be set up (the handle is closed again). Sends nothing.
    int Connect(const CLightControlInfo& info) override;
    // Returns 1 and does nothing.
    long ConnectEx(const CLightControlInfo& info) override;
    // Closes the handle if one is held; sends nothing.
    void Disconnect() override;
    // Does nothing.
    void DisconnectEx() override;
    // The stored level (the record's initial value after Connect, then the last level set),
    // whatever the channel; always 1. Sends nothing.
    int GetLightLevel(double& level, int channel) const override;
    int GetLightLevel(int& level, int channel) const override;
    // 1 while the port is closed, 0 while it is open.
    int GetLightStatus(int& status, int channel) const override;
    // Truncates the level and sets it on channel 0, whatever channel is given. A level that is
    // not finite or outside the int range: 0, nothing sent or stored.
    int SetLightLevel(double level, int channel) override;
    // Sends "seton <channel> 1" CR, then "setbrightness <channel> <level, width 3>" CR; both are
    // tried. 1 when both went out whole; 0 when either did not, or the port is closed. The level
    // is stored whenever the brightness command went out whole (it reached the controller).
    int SetLightLevel(int level, int channel) override;
    // The remaining setters and switches send nothing and return 1, except SetLightAllOn and
    // SetLightAllOff, which return 0 (the driver never counts as connected).
    int SetLightStatus(int status, int channel) override;
    int SetAllLightLevel(int level) override;
    int SetLightOn(int channel) override;
    int SetLightOff(int channel) override;
    int SetLightAllOn() override;
    int SetLightAllOff() override;
    virtual int SetLightOn();
    virtual int SetLightOff();

    // Sends "seton <channel> <state>" CR; 1 when it went out whole, 0 when not or the port is
    // closed.
    int OnOffLightControler(int channel, int state);

protected:
    // The port handle (null when closed; copies hold the same port) and the stored level.
    lcwin::HANDLE m_hComm;
    int m_nLightLevel;

private:
    void CloseComm();
    int WriteCommand(const void* data, lcwin::DWORD size);
};
