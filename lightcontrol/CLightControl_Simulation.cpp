/*
 * Answers the driver calls with fixed results, so an application can run its usual sequence
 * without hardware. Connect is the one call that changes the object, by storing the record, and no
 * call depends on an earlier one.
 */
#include "lightcontrol/CLightControl_Simulation.h"

#include <climits>
#include <cmath>

CLightControl_Simulation::CLightControl_Simulation(int controllerIndex)
    : CLightControl(controllerIndex) {}

CLightControl_Simulation::CLightControl_Simulation(const CLightControl_Simulation& other) = default;

CLightControl_Simulation&
CLightControl_Simulation::operator=(const CLightControl_Simulation& other) = default;

CLightControl_Simulation::~CLightControl_Simulation() = default;

// m_bConnected is left alone, which is why SetLightAllOn and SetLightAllOff still answer 0 after
// this returned 1.
int CLightControl_Simulation::Connect(const CLightControlInfo& info) {
    m_LightControlInfo = info;
    return 1;
}

long CLightControl_Simulation::ConnectEx(const CLightControlInfo&) {
    return 1;
}
void CLightControl_Simulation::Disconnect() {}
void CLightControl_Simulation::DisconnectEx() {}
// The result is 1 although nothing is written to the level, so the caller should give its variable
// a value first.
int CLightControl_Simulation::GetLightLevel(double&, int) const {
    return 1;
}
int CLightControl_Simulation::GetLightLevel(int&, int) const {
    return 1;
}
int CLightControl_Simulation::GetLightStatus(int&, int) const {
    return 1;
}
// Like every driver, refuses a level that is not finite or outside the int range.
int CLightControl_Simulation::SetLightLevel(double level, int) {
    // Both limits are included and compared as doubles, before any conversion to int: 2147483647.0
    // gives 1, 2147483647.5 gives 0.
    return std::isfinite(level) && level >= static_cast<double>(INT_MIN) &&
                   level <= static_cast<double>(INT_MAX)
               ? 1
               : 0;
}
int CLightControl_Simulation::SetLightLevel(int, int) {
    return 1;
}
int CLightControl_Simulation::SetLightStatus(int, int) {
    return 1;
}
int CLightControl_Simulation::SetAllLightLevel(int) {
    return 1;
}
int CLightControl_Simulation::SetLightOn(int) {
    return 1;
}
int CLightControl_Simulation::SetLightOff(int) {
    return 1;
}
int CLightControl_Simulation::SetLightAllOn() {
    return m_bConnected ? 1 : 0;
}
int CLightControl_Simulation::SetLightAllOff() {
    return m_bConnected ? 1 : 0;
}
int CLightControl_Simulation::SetLightOn() {
    return 1;
}
int CLightControl_Simulation::SetLightOff() {
    return 1;
}
