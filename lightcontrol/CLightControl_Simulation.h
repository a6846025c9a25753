#pragma once

// The driver to use when no controller is attached: it opens nothing, sends nothing and keeps no
// levels. Connect stores the settings record (so GetControlType reports it); the driver never
// counts as connected.

#include "lightcontrol/CLightControl.h"

class LC_API CLightControl_Simulation : public CLightControl {
public:
    explicit CLightControl_Simulation(int controllerIndex);
    CLightControl_Simulation(const CLightControl_Simulation& other);
    CLightControl_Simulation& operator=(const CLightControl_Simulation& other);
    ~CLightControl_Simulation() override;

    int Connect(const CLightControlInfo& info) override;
    long ConnectEx(const CLightControlInfo& info) override;
    void Disconnect() override;
    void DisconnectEx() override;
    int GetLightLevel(double& level, int channel) const override;
    int GetLightLevel(int& level, int channel) const override;
    int GetLightStatus(int& status, int channel) const override;
    // 1, or 0 for a level that is not finite or outside the int range.
    int SetLightLevel(double level, int channel) override;
    int SetLightLevel(int level, int channel) override;
    int SetLightStatus(int status, int channel) override;
    int SetAllLightLevel(int level) override;
    int SetLightOn(int channel) override;
    int SetLightOff(int channel) override;
    int SetLightAllOn() override;
    int SetLightAllOff() override;
    virtual int SetLightOn();
    virtual int SetLightOff();
};
