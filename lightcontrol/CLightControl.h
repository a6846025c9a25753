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
    explicit CLightControl(int controllerIndex);
    CLightControl(const CLightControl& other);
    CLightControl& operator=(const CLightControl& other);
    virtual ~CLightControl();

    virtual int Connect(const CLightControlInfo& info) = 0;
    virtual long ConnectEx(const CLightControlInfo& info) = 0;
    virtual void Disconnect() = 0;
    virtual void DisconnectEx() = 0;
    virtual int GetLightLevel(double& level, int channel) const = 0;
    virtual int GetLightLevel(int& level, int channel) const = 0;
    virtual int GetLightStatus(int& status, int channel) const = 0;
    virtual int SetLightLevel(double level, int channel) = 0;
    virtual int SetLightLevel(int level, int channel) = 0;
    virtual int SetLightStatus(int status, int channel) = 0;
    virtual int SetAllLightLevel(int level) = 0;
    virtual int SetLightOn(int channel) = 0;
    virtual int SetLightOff(int channel) = 0;
    virtual int SetLightAllOn() = 0;
    virtual int SetLightAllOff() = 0;
    // Connected: status 1, "Connected", result 1; otherwise status 0, "Not_Connected", result 0.
    virtual int GetStatus(int& status, lcwin::CString& text);

    void SetLC2P(ILightControl2Parent* parent) { m_pLC2P = parent; }
    int GetControlType() const { return m_LightControlInfo.m_nControlType; }
    int GetPortIndex() const { return m_nPortIndex; }
    int GetBaudRate() const { return m_nBaudRate; }
    int GetConnected() const { return m_bConnected; }
    void SetDefaultValue(int value) { m_nDefaultValue = value; }
    int GetDefaultValue() const { return m_nDefaultValue; }

protected:
    // Sends a notification to the installed callback, if any.
    void NotifyParent(const char* text) const;

    ILightControl2Parent* m_pLC2P;
    CLightControlInfo m_LightControlInfo;
    int m_nControllerIndex;
    int m_nPortIndex;
    int m_nBaudRate;
    int m_bConnected;
    int m_bVirtualMode;
    int m_nDefaultValue;
};
