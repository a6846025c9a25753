#pragma once

// Driver of the SP200 LED controller on a serial line (8N1, RTS on). A level command is one
// 4-byte binary frame with a 16-bit brightness value for the whole controller: the application's
// level times a mapping ratio (by default 0..255 onto 0..4095). Connect sends a 7-byte start
// frame. The channel-switching operations are not supported.
//
// The driver carries a port engine of its own (CSp200PortMonitor) instead of the shared
// serial-port class: its monitoring thread does all writing and reading on the port. The
// caller's thread only queues a frame, so Connect and SetLightLevel return before the frame is
// written; the thread collects the controller's replies, which the driver never reads. Failures
// of the port calls are shown in a message box.
//
// No frame is lost to this hand-off: the start frame is written before any later frame may
// replace it, level frames that wait coalesce (only the latest is written), and Disconnect (and
// the destructor) first let a frame that is still waiting reach the line, at most its line time
// + 500 ms. So Connect, SetLightLevel, Disconnect puts the start frame and then the level frame
// on the wire, and an application that calls Disconnect before it exits loses no command.
//
// A vanished line is noticed: when the monitoring thread finds the port gone (the device
// removed or hung up), while it waits, reads or writes, it closes the port and the driver no
// longer counts itself connected (GetConnected() gives 0) without any call of the application;
// later operations answer as on a driver that is not connected, and Connect opens the device
// again once it is back. A failed write or read shows one box for the loss, a loss seen while
// the thread waits shows none. A frame queued just before the loss was noticed is lost with the
// line.
//
// Ownership: the monitor is held through a shared pointer. Copies share it with their source and
// see the same connected state: a Disconnect of any copy, or the loss of the line, stops the one
// thread and closes the one port for all of them, and each of them then reports not connected.
// The last copy to be destroyed stops the thread and closes and releases everything exactly
// once.

#include "lightcontrol/CLightControl.h"
#include "platform/CString.h"
#include "platform/Export.h"

#include <memory>

class CSp200PortMonitor;

class LC_API CLightControl_SP200 : public CLightControl {
public:
    // Not connected, default mapping (ratio 4095 / 255, level low 0), port 1 at 9600; opens
    // nothing and starts no thread.
    explicit CLightControl_SP200(int controllerIndex);
    // Copies the base part and the mapping, and shares the source's port monitor (see above);
    // nothing is opened, started, stopped or closed.
    CLightControl_SP200(const CLightControl_SP200& other);
    // As the copy constructor; returns this object.
    CLightControl_SP200& operator=(const CLightControl_SP200& other);
    // The last copy of a connected driver disconnects (as Disconnect does); sends nothing else.
    ~CLightControl_SP200() override;

    // ratio = (deviceHigh - deviceLow) / (levelHigh - levelLow); GetLightLevel then reports
    // levelLow. Takes effect with the next level frame, connected or not. An empty level range
    // (levelHigh == levelLow) keeps the ratio as it was. Sends nothing.
    void SetMappingValue(int deviceLow, int deviceHigh, int levelLow, int levelHigh);

    // Copies the record, opens "COM<n>" (n from m_strConnectionPort) at the record's bit rate,
    // 8N1 with RTS on, starts the monitoring thread and queues the start frame
    // 55 55 55 55 5A 5C 49. Returns 1 when the port is open (also when a line setting could not
    // be applied, which is shown in a box); 0 for a port number below 1 (nothing changes) or a
    // port that cannot be opened (then this driver and its copies are not connected). On a
    // connected driver the engine is built anew (its pending frame still goes out first).
    int Connect(const CLightControlInfo& info) override;
    // Returns 1; does nothing else.
    long ConnectEx(const CLightControlInfo& info) override;
    // When connected: lets a frame that is still waiting reach the line (at most its line time +
    // 500 ms), stops the monitoring thread, closes the port and releases the send buffer; this
    // driver and its copies are then not connected. Sends nothing of its own. Not connected
    // (also after the line was lost): nothing.
    void Disconnect() override;
    // Does nothing.
    void DisconnectEx() override;
    // Connected: level = the level low of the last SetMappingValue, returns 1. Not connected:
    // returns 0, level unchanged. The channel is not used. Sends nothing.
    int GetLightLevel(double& level, int channel) const override;
    int GetLightLevel(int& level, int channel) const override;
    // Returns 1; status unchanged. Sends nothing.
    int GetLightStatus(int& status, int channel) const override;
    // Queues the level frame 2B A2 HH LL (HH LL the low 16 bits of level x ratio truncated,
    // high byte first) and returns 1 before it is written; a later level request replaces a
    // frame still waiting. Returns 0 and queues nothing when not connected (also after the line
    // was lost or a copy disconnected), or for a level that is not finite or lies outside the
    // int range. The channel is not used; nothing is stored.
    int SetLightLevel(double level, int channel) override;
    // As the double form with the level converted to double.
    int SetLightLevel(int level, int channel) override;
    // Returns 1; sends nothing.
    int SetLightStatus(int status, int channel) override;
    // Returns 1; sends nothing.
    int SetAllLightLevel(int level) override;
    // Not supported: return 0, connected or not; send nothing.
    int SetLightOn(int channel) override;
    int SetLightOff(int channel) override;
    // Return 1 if connected, 0 if not; send nothing.
    int SetLightAllOn() override;
    int SetLightAllOff() override;
    // Connected: status 1, "Connected", result 1; otherwise status 0, "Not_Connected", result 0.
    int GetStatus(int& status, lcwin::CString& text) override;
    // Not supported: return 0; send nothing.
    virtual int SetLightOn();
    virtual int SetLightOff();

protected:
    // The mapping of SetMappingValue: the ratio and the level low that GetLightLevel reports.
    double m_dMappingRatio;
    int m_nMappingLevelLow;

private:
    friend struct SP200TestAccess;
    struct FlagsHeld;

    // The copy, made while the monitor's flag lock is held (the thread may clear the source's
    // connected flag meanwhile).
    CLightControl_SP200(const CLightControl_SP200& other, const FlagsHeld& held);
    // Whether this driver counts itself connected (its flag may be cleared by the thread).
    int Connected() const;

    std::shared_ptr<CSp200PortMonitor> m_pMonitor;
};
