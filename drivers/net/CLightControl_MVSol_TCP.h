#pragma once

// Driver of the MVSol light controllers, which are reached through the maker's client library
// mvxlc: level commands and level queries go to the library's TCP client; nothing else reaches
// the controller. The class leaves Connect to a derived class and is therefore abstract;
// CLightControl_MVSol_TCP_Client is the one this library provides.
//
// A lost connection is told (this library's rule, beyond what the maker's driver did): when the
// client library gives its connection up as lost (a failed send or receive, the controller
// closing or resetting the line, no reply in time; see mvxlc/MvxlcTcp.h), the driver and every
// copy sharing the client count as not connected (GetConnected 0, GetStatus "Not_Connected"), and
// every later call returns 0 until a Connect succeeds again. An idle connection that the
// controller drops is seen as soon as the thread that connected pumps its socket notifications.
// The parent is not told: this driver sends no notifications.
//
// Ownership: the driver owns the library's TCP client and UDP device manager once it holds them
// and destroys them with itself, the client first. Copies share them: the objects are destroyed
// once, by the last driver (source or copy) that refers to them. A derived class hands new objects
// over with AdoptLibraryObjects (objects set directly in the fields are owned as well, but their
// lost connections are not followed).

#include "lightcontrol/CLightControl.h"
#include "platform/Export.h"

#include <memory>

namespace mvsol {
class MvxlcTcp;
class DeviceManagerUdp;
} // namespace mvsol

class LC_API CLightControl_MVSol_TCP : public CLightControl {
public:
    // No library objects, not connected. Calls nothing in the library.
    explicit CLightControl_MVSol_TCP(int controllerIndex);
    // Copy the base part and refer to the same library objects as the source (shared).
    CLightControl_MVSol_TCP(const CLightControl_MVSol_TCP& other);
    CLightControl_MVSol_TCP& operator=(const CLightControl_MVSol_TCP& other);
    // Destroys the library objects when no copy still refers to them, the client first.
    ~CLightControl_MVSol_TCP() override;

    // 1; does nothing.
    long ConnectEx(const CLightControlInfo& info) override;
    // Do nothing.
    void Disconnect() override;
    void DisconnectEx() override;
    // As the int form, the level converted to double.
    int GetLightLevel(double& level, int channel) const override;
    // Asks the client (GetBrightness with the channel); 1 with the level, or 0 (output
    // untouched) without a client or when the library fails.
    int GetLightLevel(int& level, int channel) const override;
    // 1; does nothing (the output keeps its value).
    int GetLightStatus(int& status, int channel) const override;
    // Truncates the level toward zero, then as the int form. 0, with nothing handed to the
    // client, for a level that is not finite or that lies outside the int range.
    int SetLightLevel(double level, int channel) override;
    // Hands channel and level unchanged to the client (SetBrightness(channel, level)); 1 when
    // the library reports success, 0 without a client or on failure.
    int SetLightLevel(int level, int channel) override;
    // 1; do nothing.
    int SetLightStatus(int status, int channel) override;
    int SetAllLightLevel(int level) override;
    // 1 if connected, 0 if not; send nothing.
    int SetLightOn(int channel) override;
    int SetLightOff(int channel) override;
    int SetLightAllOn() override;
    int SetLightAllOff() override;
    // 1; do nothing.
    virtual int SetLightOn();
    virtual int SetLightOff();

protected:
    // Takes ownership of new library objects (either may be null), releasing those held before,
    // and follows the client's lost connections (see above).
    void AdoptLibraryObjects(mvsol::MvxlcTcp* client, mvsol::DeviceManagerUdp* deviceManager);
    // Lets go of the library objects; they are destroyed if no copy still refers to them.
    void ReleaseLibraryObjects();

    // The library objects held, null when none; shared with copies (see Ownership).
    mvsol::DeviceManagerUdp* m_pDeviceManager;
    mvsol::MvxlcTcp* m_pTcpClient;

private:
    // The client gave its connection up: not connected.
    void ConnectionLost();

    struct LibraryObjects;
    std::shared_ptr<LibraryObjects> m_pLibraryObjects;
};
