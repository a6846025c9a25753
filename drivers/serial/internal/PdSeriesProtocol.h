#pragma once

// The behaviour the two PD-series drivers share: level and switch commands over the driver's own
// port, and the status probe. Each operation takes the driver itself (see SerialDriverPort.h).
//
// The channel operations refuse a negative channel (its wire channel would be 0 or below, which
// no PD-series controller has): 0, nothing sent or stored. A command that cannot be written
// whole gives 0 and stores nothing.

#include "drivers/common/internal/SerialDriverPort.h"
#include "drivers/common/internal/StatusTestRecord.h"
#include "drivers/serial/internal/PdSeriesFrames.h"
#include "lightcontrol/CLightControlInfo.h"
#include "platform/CString.h"
#include "serial/CSerial.h"

#include <optional>
#include <string>

namespace lightcontrol {

// A channel the controller has: wire channel (channel + 1) of 1 or above.
inline bool PdHasWireChannel(int channel) {
    return channel >= 0;
}

// One-channel level command. Not connected, a negative channel or a level outside 0..255: 0,
// nothing sent. Otherwise sends it; written whole: stores the level, 1; else 0.
template <typename Driver>
int PdSetLevel(Driver& driver, int level, int channel, int& storedLevel) {
    if (!SerialDriverAccess::Connected(driver) || !PdHasWireChannel(channel))
        return 0;
    const std::optional<PdFrame> frame = PdLevelFrame(level, channel);
    if (!frame || !WriteDriverFrame(driver, *frame))
        return 0;
    storedLevel = level;
    return 1;
}

// All-channels level command, with the same rules (there is no channel to test).
template <typename Driver> int PdSetAllLevel(Driver& driver, int level, int& storedLevel) {
    if (!SerialDriverAccess::Connected(driver))
        return 0;
    const std::optional<PdFrame> frame = PdAllLevelFrame(level);
    if (!frame || !WriteDriverFrame(driver, *frame))
        return 0;
    storedLevel = level;
    return 1;
}

// On command for a non-zero status, off command for 0; written whole: stores the status, 1.
template <typename Driver>
int PdSetStatus(Driver& driver, int status, int channel, int& storedStatus) {
    if (!SerialDriverAccess::Connected(driver) || !PdHasWireChannel(channel))
        return 0;
    if (!WriteDriverFrame(driver, status != 0 ? PdOnFrame(channel) : PdOffFrame(channel)))
        return 0;
    storedStatus = status;
    return 1;
}

// On or off command for one channel; stores nothing. 1 when it was written whole.
template <typename Driver> int PdSwitch(Driver& driver, bool on, int channel) {
    if (!SerialDriverAccess::Connected(driver) || !PdHasWireChannel(channel))
        return 0;
    return WriteDriverFrame(driver, on ? PdOnFrame(channel) : PdOffFrame(channel)) ? 1 : 0;
}

// How long the status probe waits for the reply: the controller's 50 ms, and room for a reply a
// USB adapter hands over in pieces (its latency timer, 16 ms by default on common adapters).
constexpr lcwin::DWORD kPdProbeWindowMs = 200;

// Gathers the reply (up to 200 bytes) until its CR arrives or the probe window ends, and judges
// its first four bytes; 0 when a read failed.
int PdReadProbeReply(CSerial& port, int (*judge)(const unsigned char*));

// The status probe: reconnects the driver through its own Connect with the test record, which
// carries the stored port text; writes the probe, then PdReadProbeReply. A failed reconnect gives
// status 0, "Not_Connected" and 0; once it has connected, status 1 and "Connected", and a probe
// that cannot be written whole or a failed read gives 0.
template <typename Driver>
int PdRunStatusProbe(Driver& driver, const std::string& probe, int (*judge)(const unsigned char*),
                     int& status, lcwin::CString& text) {
    const CLightControlInfo test =
        StatusTestRecord(SerialDriverAccess::Info(driver).m_strConnectionPort, 9600);
    if (driver.Connect(test) == 0) {
        status = 0;
        text = "Not_Connected";
        return 0;
    }
    status = 1;
    text = "Connected";
    if (!WriteDriverFrame(driver, probe))
        return 0;
    return PdReadProbeReply(driver, judge);
}

} // namespace lightcontrol
