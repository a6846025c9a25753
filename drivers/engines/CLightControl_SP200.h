#pragma once

// Driver of the SP200 LED controller on a serial line (8N1, RTS on). A level command is one
// 4-byte binary frame with a 16-bit brightness value for the whole controller: the application's
// level times a mapping ratio (by default 0..255 onto 0..4095). Connect sends a 7-byte start
// frame. The channel-switching operations are not supported.
//
// The driver carries a port engine of its own instead of the shared serial-port class: it opens
// the port for overlapped I/O, and a monitoring thread does all writing and reading. The
// caller's thread only queues a frame (Connect and SetLightLevel return before it is written);
// the thread collects the controller's replies, which the driver never reads. Failures of the
// port calls are shown in a message box (ShowMessageBox, through the layer's replaceable handler).
//
// Ownership: the engine state (port, events, lock, send buffer, thread) is held through a shared
// pointer. Copies share it with their source: a Disconnect of any copy stops the one thread and
// closes the one port for all of them, and the last copy to be destroyed stops the thread and
// closes and releases everything exactly once.

#include "lightcontrol/CLightControl.h"
#include "platform/CString.h"
#include "platform/Export.h"
#include "platform/WinTypes.h"

#include <memory>

struct SP200EngineState;

class LC_API CLightControl_SP200 : public CLightControl {
public:
    explicit CLightControl_SP200(int controllerIndex);
    CLightControl_SP200(const CLightControl_SP200& other);
    CLightControl_SP200& operator=(const CLightControl_SP200& other);
    ~CLightControl_SP200() override;

    // ratio = (deviceHigh - deviceLow) / (levelHigh - levelLow); GetLightLevel then reports
    // levelLow. An empty level range (levelHigh == levelLow) keeps the ratio as it was.
    void SetMappingValue(int deviceLow, int deviceHigh, int levelLow, int levelHigh);

    int Connect(const CLightControlInfo& info) override;
    long ConnectEx(const CLightControlInfo& info) override;
    void Disconnect() override;
    void DisconnectEx() override;
    int GetLightLevel(double& level, int channel) const override;
    int GetLightLevel(int& level, int channel) const override;
    int GetLightStatus(int& status, int channel) const override;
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

protected:
    double m_dMappingRatio;
    int m_nMappingLevelLow;

private:
    friend struct SP200TestAccess;

    // Makes the events, lock and send buffer, opens "COM<port>" and configures it; 1 when the
    // port is open (also when a configuration step failed and was reported). The owner window is
    // not used.
    int InitPort(lcwin::HWND owner, unsigned int portNumber, unsigned int baud, char parity,
                 unsigned int dataBits, unsigned int stopBits, lcwin::DWORD eventMask,
                 unsigned int sendBufferSize);
    static unsigned int CommThread(void* engine);
    int StartMonitoring();
    int RestartMonitoring();
    int StopMonitoring();
    // Queues one frame for the monitoring thread; a frame longer than the send buffer (or with no
    // buffer) is refused and nothing is queued.
    void WriteToPort(const unsigned char* data, unsigned int length);
    void ClearReadBuff();
    lcwin::DCB GetDCB();
    lcwin::DWORD GetCommEvents();
    lcwin::DWORD GetWriteBufferSize();
    static void WriteChar(SP200EngineState* port);
    static void ReceiveChar(SP200EngineState* port, lcwin::COMSTAT status);
    void ProcessErrorMessage(lcwin::CString text);
    static void ShowPortError(const SP200EngineState& port, const char* text);
    int SendLevel(double level);

    std::shared_ptr<SP200EngineState> m_pEngine;
};
