/*
 * Drives the controller through shared helpers: the object is both the light control and the port,
 * so it hands itself to them, with the stored level or status where one is involved. Setters go
 * through the PD protocol helpers, while getters answer from the stored fields without asking the
 * controller. The operations without such a helper send nothing and return a fixed 1 or the
 * connection flag.
 */
#include "drivers/serial/CLightControl_LFusion_PDSeries.h"

#include "drivers/common/internal/LevelFromDouble.h"
#include "drivers/common/internal/SerialDriverPort.h"
#include "drivers/serial/internal/PdSeriesProtocol.h"

#include <optional>

using namespace lightcontrol;

CLightControl_LFusion_PDSeries::CLightControl_LFusion_PDSeries(int controllerIndex)
    : CLightControl(controllerIndex), m_nLightLevel(100), m_nLightStatus(0) {
    m_nPortIndex = 1;
    m_nBaudRate = 9600;
}

CLightControl_LFusion_PDSeries::CLightControl_LFusion_PDSeries(
    const CLightControl_LFusion_PDSeries& other) = default;

CLightControl_LFusion_PDSeries&
CLightControl_LFusion_PDSeries::operator=(const CLightControl_LFusion_PDSeries& other) = default;

CLightControl_LFusion_PDSeries::~CLightControl_LFusion_PDSeries() {
    DisconnectDriverPort(*this);
}

// The record is stored first because the helper receives only the object and the line rate, which
// is fixed at 9600 here.
int CLightControl_LFusion_PDSeries::Connect(const CLightControlInfo& info) {
    m_LightControlInfo = info;
    return ConnectDriverPort(*this, CSerial::EBaud9600);
}

// Opens nothing and leaves the connection flag alone, so a 1 from here does not mean connected.
long CLightControl_LFusion_PDSeries::ConnectEx(const CLightControlInfo&) {
    return 1;
}

void CLightControl_LFusion_PDSeries::Disconnect() {
    DisconnectDriverPort(*this);
}

void CLightControl_LFusion_PDSeries::DisconnectEx() {}

// The channel is ignored: a level set on channel 2 is also reported for channel 0. The
// constructor's 100 is reported until another level is stored.
int CLightControl_LFusion_PDSeries::GetLightLevel(double& level, int) const {
    return ReportStored(*this, m_nLightLevel, level);
}

int CLightControl_LFusion_PDSeries::GetLightLevel(int& level, int) const {
    return ReportStored(*this, m_nLightLevel, level);
}

int CLightControl_LFusion_PDSeries::GetLightStatus(int& status, int) const {
    return ReportStored(*this, m_nLightStatus, status);
}

// Adds 0.5 and truncates toward zero: 99.5 gives 100 and -1.4 gives 0. A level with no int value
// returns 0 before the int form is reached.
int CLightControl_LFusion_PDSeries::SetLightLevel(double level, int channel) {
    const std::optional<int> whole = HalfAddedLevel(level);
    return whole ? SetLightLevel(*whole, channel) : 0;
}

int CLightControl_LFusion_PDSeries::SetLightLevel(int level, int channel) {
    return PdSetLevel(*this, level, channel, m_nLightLevel);
}

int CLightControl_LFusion_PDSeries::SetLightStatus(int status, int channel) {
    return PdSetStatus(*this, status, channel, m_nLightStatus);
}

int CLightControl_LFusion_PDSeries::SetAllLightLevel(int level) {
    return PdSetAllLevel(*this, level, m_nLightLevel);
}

int CLightControl_LFusion_PDSeries::SetLightOn(int channel) {
    return PdSwitch(*this, true, channel);
}

int CLightControl_LFusion_PDSeries::SetLightOff(int channel) {
    return PdSwitch(*this, false, channel);
}

// Sends nothing, unlike the per-channel switch; 1 says only that the driver is connected.
int CLightControl_LFusion_PDSeries::SetLightAllOn() {
    return m_bConnected ? 1 : 0;
}
int CLightControl_LFusion_PDSeries::SetLightAllOff() {
    return m_bConnected ? 1 : 0;
}

int CLightControl_LFusion_PDSeries::GetStatus(int& status, CString& text) {
    return PdRunStatusProbe(*this, PdStatusQueryFrame(), JudgeLFusionReply, status, text);
}

int CLightControl_LFusion_PDSeries::SetLightOn() {
    return m_bConnected ? 1 : 0;
}
int CLightControl_LFusion_PDSeries::SetLightOff() {
    return m_bConnected ? 1 : 0;
}
int CLightControl_LFusion_PDSeries::SetLightFilter(int) {
    return 1;
}
int CLightControl_LFusion_PDSeries::GetLightFilter() {
    return 1;
}
int CLightControl_LFusion_PDSeries::SetLightResolution(int) {
    return 1;
}
