#pragma once

// Driver of the PlusTek STB64C LED controller. The controller takes binary frames that carry a
// whole table of 64 records: the switch table (on/off per record) or the level table (a level per
// record). The driver switches all records on or off together and sets one level in all of them;
// the channel arguments (0 to 7 where tested) select nothing.
//
// The connected state lives in the transmitter's m_bPortOpen, not in m_bConnected (which stays 0),
// so the operations the base answers from m_bConnected report "not connected".
//
// Writes: every frame ends within 500 ms + twice its line time (the port's write time-outs). A
// frame that does not go out whole makes its operation return 0 and store nothing (neither the
// driver's values nor the transmitter's tables change). A write that finds the line gone (the
// device removed or hung up) closes the port for every copy: the driver then answers as not
// connected, and Connect opens the device again once it is back.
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
    // Not connected; a new transmitter whose tables hold every record off at level 0; level
    // and status 0. Opens and sends nothing. Copies share the transmitter (see Ownership); the
    // last one destroyed closes the port. Nothing is sent on destruction.
    explicit CLightControl_PlusTek_STB64C(int controllerIndex);
    CLightControl_PlusTek_STB64C(const CLightControl_PlusTek_STB64C& other);
    CLightControl_PlusTek_STB64C& operator=(const CLightControl_PlusTek_STB64C& other);
    ~CLightControl_PlusTek_STB64C() override;

    // Opens COM<port> at the record's bit rate and sends the switch frame with everything off.
    // 1 connected; 0 while connected already, for a port number below 1, a port that does not
    // open, or a switch frame that did not go out (the port is closed again).
    int Connect(const CLightControlInfo& info) override;
    // Returns 1 and does nothing.
    long ConnectEx(const CLightControlInfo& info) override;
    // If the port is open, closes it (for every copy); sends nothing.
    void Disconnect() override;
    // Does nothing.
    void DisconnectEx() override;
    // The last level set (before clamping), whatever the channel; 1 while the port is open,
    // else 0 (output untouched). GetLightStatus: the stored status for a channel 0..7.
    int GetLightLevel(double& level, int channel) const override;
    int GetLightLevel(int& level, int channel) const override;
    int GetLightStatus(int& status, int channel) const override;
    // Adds 0.5 and truncates toward zero, then acts as the int form. A level that is not finite
    // or outside the int range: 0, nothing sent or stored.
    int SetLightLevel(double level, int channel) override;
    // Sends the level frame with every record at the level (its low 16 bits, kept to 10000) for
    // a channel 0..7. 1 when it went out whole (level and table stored); 0 when not, when not
    // connected or for another channel.
    int SetLightLevel(int level, int channel) override;
    // Stores the status for a channel 0..7 while the port is open (1), else 0; sends nothing.
    int SetLightStatus(int status, int channel) override;
    // Returns 1 and does nothing.
    int SetAllLightLevel(int level) override;
    // As SetLightOn() and SetLightOff() below, whatever the channel.
    int SetLightOn(int channel) override;
    int SetLightOff(int channel) override;
    // Always 0: they answer from m_bConnected, which this driver never sets.
    int SetLightAllOn() override;
    int SetLightAllOff() override;
    // Send the switch frame with every record on (off); 1 when it went out whole (the table then
    // holds it), 0 when not or not connected. The channel forms act the same.
    virtual int SetLightOn();
    virtual int SetLightOff();

protected:
    // Whether the transmitter's port is open: this driver's connected state.
    bool IsPortOpen() const;

    // The transmitter (port and tables), shared with copies.
    std::shared_ptr<CLightTransmitPlustech> m_pTransmitter;
    // The last level set (before clamping) and the stored status, for all channels.
    int m_nLightLevel;
    int m_nLightStatus;
};
