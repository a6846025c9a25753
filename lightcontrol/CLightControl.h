#pragma once

// The abstract driver of one light controller. The application constructs a concrete driver
// with its index number for the controller, may install a callback with SetLC2P, connects it with
// a settings record, then sets levels, switches channels and asks for status through the virtual
// operations below. Every int operation returns 1 for done and 0 for not done.
//
// The base holds the state every driver has and owns only its copy of the settings record; the
// callback object belongs to the application.

#include "lightcontrol/CLightControlInfo.h"
#include "lightcontrol/ILightControl2Parent.h"
#include "platform/CString.h"
#include "platform/Export.h"

class LC_API CLightControl {
public:
    // A driver for the application's controller number controllerIndex (passed back in every
    // callback notification): not connected, port index 1, bit rate 9600, default value 0, no
    // callback. Opens and sends nothing.
    explicit CLightControl(int controllerIndex);
    // Copy every field, the callback pointer and the settings record included (the callback
    // stays the application's). Drivers that hold a port engine share it between copies.
    CLightControl(const CLightControl& other);
    CLightControl& operator=(const CLightControl& other);
    // Drivers close what they opened (some switch the lights off first, as their Disconnect).
    virtual ~CLightControl();

    // Stores the record and opens the connection it names: a COM port number in
    // m_strConnectionPort for a serial controller, an address for a TCP one. Then sends the
    // model's start-up frames, if it has any (docs/protocols.md lists them per model). Returns 1
    // when connected; 0 when the port or address could not be opened or a start-up frame did not
    // go out whole, with nothing left open.
    virtual int Connect(const CLightControlInfo& info) = 0;
    // The extended connect, which returns a code instead of 1/0. Only CLightControl_ALT_8RSDF
    // acts on it: 0 connected (its start-up frames sent); 2 the port text names no port; 10, or
    // 100 when the record's m_nIndex is 1, when m_nUseDevice is not 1 (virtual mode: nothing is
    // opened or sent); the open's error code when the port does not open (2 no such device,
    // 5 held by another open, 50 not a terminal); 1460 when a start-up frame ran out of time and
    // 1167 when the line went away (the port is closed again in both). Every other driver, and
    // the simulation, returns 1 and does nothing.
    virtual long ConnectEx(const CLightControlInfo& info) = 0;
    // Closes the connection; nothing happens when not connected. The ALT drivers first switch
    // their channels off (what they send is in docs/protocols.md); the others send nothing.
    virtual void Disconnect() = 0;
    // CLightControl_ALT_8RSDF: the same as Disconnect. Every other driver: does nothing.
    virtual void DisconnectEx() = 0;
    // The channel's level as the driver knows it: the level it last sent and stored (the
    // Shinhan TCP driver also takes the controller's level reports; the MVSol driver asks the
    // controller). Returns 1 with level set; 0, level untouched, when the driver cannot report
    // it (for most drivers: not connected, or a channel the model does not have). Sends
    // nothing, except the MVSol driver's query.
    virtual int GetLightLevel(double& level, int channel) const = 0;
    virtual int GetLightLevel(int& level, int channel) const = 0;
    // The channel's stored on/off status (1 on, 0 off). 1 with status set; 0, untouched, when
    // not connected or for a channel the model does not have. Sends nothing.
    virtual int GetLightStatus(int& status, int channel) const = 0;
    // Sets the channel to level: sends the model's level command and stores the level once the
    // command went out whole (SP200: once it is queued for the driver's port thread). A double
    // level becomes the model's form by the driver's rule (rounding or truncation); a level that
    // is not finite, or one an int cannot hold, is refused. Returns 1 when done; 0, with nothing
    // sent or stored, when not connected, for a channel or level the driver refuses, or when the
    // write failed.
    virtual int SetLightLevel(double level, int channel) = 0;
    virtual int SetLightLevel(int level, int channel) = 0;
    // Stores the channel's on/off status where the driver keeps one; the PD-series drivers also
    // send the on (status not 0) or off command. 1 when done, 0 when not connected or for a
    // channel the driver refuses.
    virtual int SetLightStatus(int status, int channel) = 0;
    // Sets every channel to one level: the PD-series drivers send their all-channels command;
    // the other drivers send nothing and return 1.
    virtual int SetAllLightLevel(int level) = 0;
    // Switch one channel on or off with the model's switch command, where it has one (ALT,
    // PD series, STB64C: all records); other models send nothing. 1 when done (the command went
    // out whole, or nothing was to be sent); 0 when not connected, for a refused channel or a
    // failed write. SP200 always returns 0.
    virtual int SetLightOn(int channel) = 0;
    virtual int SetLightOff(int channel) = 0;
    // Every channel on or off: the ALT drivers send the switch command channel by channel with
    // a pause; the other drivers send nothing. 1 when done and connected, else 0.
    virtual int SetLightAllOn() = 0;
    virtual int SetLightAllOff() = 0;
    // The base form reports the connected flag without sending anything (below). The PD-series
    // and Shinhan TCP drivers override it with a probe: they reconnect with a test record, send
    // a status query and return the judgement of the answer (docs/protocols.md).
    // Connected: status 1, "Connected", result 1; otherwise status 0, "Not_Connected", result 0.
    virtual int GetStatus(int& status, lcwin::CString& text);

    // Installs the callback that hears the driver's notifications; null removes it. The driver
    // never owns or deletes it.
    void SetLC2P(ILightControl2Parent* parent) { m_pLC2P = parent; }
    // m_nControlType of the record last given to Connect (0 before any).
    int GetControlType() const { return m_LightControlInfo.m_nControlType; }
    // The COM port number recorded by the last successful serial connect (1 until then).
    int GetPortIndex() const { return m_nPortIndex; }
    // The bit rate the driver reports: the record's m_nBaudRate after a successful connect, or
    // the driver's default. A reported value only: several models run the line at a fixed rate.
    int GetBaudRate() const { return m_nBaudRate; }
    // 1 while the driver counts itself connected, else 0. A serial driver whose line went away
    // (device removed, hung up) and a TCP driver whose connection was lost answer 0. The Byon
    // ERI2 and STB64C drivers never set it. Read as an atomic load: a driver's own thread may
    // clear the flag (the SP200's monitor when its line is lost).
    int GetConnected() const { return __atomic_load_n(&m_bConnected, __ATOMIC_ACQUIRE); }
    // A value kept for the application (0 at first); no driver uses it.
    void SetDefaultValue(int value) { m_nDefaultValue = value; }
    int GetDefaultValue() const { return m_nDefaultValue; }

protected:
    // Sends a notification to the installed callback, if any.
    void NotifyParent(const char* text) const;

    // The installed callback, or null; the application's.
    ILightControl2Parent* m_pLC2P;
    // The driver's copy of the record last given to Connect.
    CLightControlInfo m_LightControlInfo;
    // The application's number for the controller, passed back in every notification.
    int m_nControllerIndex;
    // The COM port number and the bit rate the driver reports (GetPortIndex, GetBaudRate).
    int m_nPortIndex;
    int m_nBaudRate;
    // 1 while connected (GetConnected). The SP200's port thread may clear it, hence the atomic
    // load in GetConnected.
    int m_bConnected;
    // 1 while CLightControl_ALT_8RSDF is in virtual mode (ConnectEx without the device).
    int m_bVirtualMode;
    // The application's value of SetDefaultValue.
    int m_nDefaultValue;
};
