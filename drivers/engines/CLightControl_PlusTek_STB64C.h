#pragma once

// Driver of the PlusTek STB64C LED controller. The controller takes binary frames that carry a
// whole table of 64 records: the switch table (on/off per record) or the level table (a level per
// record). The driver switches all records on or off together and sets one level in all of them;
// the channel arguments (0 to 7 where tested) select nothing.
//
// The connected state lives in the transmitter's m_bPortOpen, not in m_bConnected (which stays 0),
// so the operations the base answers from m_bConnected report "not connected".
//
// Ownership: the driver creates its transmitter (the port and both tables) in the constructor and
// holds it through a shared pointer. Copies share the transmitter with their source: a
// Disconnect of any of them closes the one port for all, and the last of them to be destroyed
// closes the port and destroys the transmitter, exactly once.

#include "lightcontrol/CLightControl.h"
#include "platform/Export.h"

#include <memory>

class CLightTransmitPlustech;

class LC_API CLightControl_PlusTek_STB64C : public CLightControl {
public:
    explicit CLightControl_PlusTek_STB64C(int controllerIndex);
    CLightControl_PlusTek_STB64C(const CLightControl_PlusTek_STB64C& other);
    CLightControl_PlusTek_STB64C& operator=(const CLightControl_PlusTek_STB64C& other);
    ~CLightControl_PlusTek_STB64C() override;

    // Opens COM<port> at the record's bit rate and sends the switch frame with everything off;
    // refused (0) while connected.
    int Connect(const CLightControlInfo& info) override;
    long ConnectEx(const CLightControlInfo& info) override;
    void Disconnect() override;
    void DisconnectEx() override;
    int GetLightLevel(double& level, int channel) const override;
    int GetLightLevel(int& level, int channel) const override;
    int GetLightStatus(int& status, int channel) const override;
    // Rounds (adds 0.5, truncates toward zero) and then acts as the int form.
    int SetLightLevel(double level, int channel) override;
    // Every level record gets the level (kept to 0..10000) and the level frame is sent.
    int SetLightLevel(int level, int channel) override;
    int SetLightStatus(int status, int channel) override;
    int SetAllLightLevel(int level) override;
    int SetLightOn(int channel) override;
    int SetLightOff(int channel) override;
    int SetLightAllOn() override;
    int SetLightAllOff() override;
    virtual int SetLightOn();
    virtual int SetLightOff();

protected:
    bool IsPortOpen() const;

    std::shared_ptr<CLightTransmitPlustech> m_pTransmitter;
    int m_nLightLevel;
    int m_nLightStatus;
};
