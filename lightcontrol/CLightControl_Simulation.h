#pragma once

// The driver to use when no controller is attached: it opens nothing, sends nothing and keeps no
// levels. Connect stores the settings record (so GetControlType reports it); the driver never
// counts as connected.

#include "lightcontrol/CLightControl.h"

class LC_API CLightControl_Simulation : public CLightControl {
public:
    // A simulation for the application's controller number; as CLightControl's constructor.
    // Copies are member by member; there is nothing to share.
    explicit CLightControl_Simulation(int controllerIndex);
    CLightControl_Simulation(const CLightControl_Simulation& other);
    CLightControl_Simulation& operator=(const CLightControl_Simulation& other);
    ~CLightControl_Simulation() override;

    // Stores the record; opens and sends nothing. Always 1, yet the driver stays not connected.
    int Connect(const CLightControlInfo& info) override;
    // 1; does nothing (the record is not stored).
    long ConnectEx(const CLightControlInfo& info) override;
    // Do nothing.
    void Disconnect() override;
    void DisconnectEx() override;
    // 1 for any channel, with level and status left as they were: the driver keeps no levels.
    int GetLightLevel(double& level, int channel) const override;
    int GetLightLevel(int& level, int channel) const override;
    int GetLightStatus(int& status, int channel) const override;
    // 1, or 0 for a level that is not finite or outside the int range.
    int SetLightLevel(double level, int channel) override;
    // The other setters and switches: 1 for any value and channel; nothing is sent or kept.
    int SetLightLevel(int level, int channel) override;
    int SetLightStatus(int status, int channel) override;
    int SetAllLightLevel(int level) override;
    int SetLightOn(int channel) override;
    int SetLightOff(int channel) override;
    // 0: the driver never counts as connected.
    int SetLightAllOn() override;
    int SetLightAllOff() override;
    // 1; nothing sent. GetStatus (the base form) gives status 0, "Not_Connected", 0.
    virtual int SetLightOn();
    virtual int SetLightOff();
};
