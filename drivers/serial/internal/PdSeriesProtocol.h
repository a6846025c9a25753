#pragma once

// The behaviour the two PD-series drivers share: level and switch commands over the driver's own
// port, and the status probe. Each operation takes the driver's port and fields.

#include "drivers/serial/internal/PdSeriesFrames.h"
#include "lightcontrol/CLightControl.h"
#include "serial/CSerial.h"

#include <string>

namespace lightcontrol {

// One-channel level command. Not connected or level outside 0..255: 0, nothing sent.
// Otherwise sends it (write result not examined), stores the level, 1.
int PdSetLevel(CSerial& port, int connected, int level, int channel, int& storedLevel);
// All-channels level command, with the same rules.
int PdSetAllLevel(CSerial& port, int connected, int level, int& storedLevel);
// On command for a non-zero status, off command for 0; stores the status.
int PdSetStatus(CSerial& port, int connected, int status, int channel, int& storedStatus);
// On or off command for one channel; stores nothing.
int PdSwitch(CSerial& port, int connected, bool on, int channel);

// The status probe: reconnects the driver through its own Connect with a test record that
// carries the stored port text, writes the probe, waits 50 ms, reads what arrived in that window
// (up to 200 bytes) and judges its first four bytes. A failed reconnect gives status 0,
// "Not_Connected" and 0; a failed read gives 0 with status 1 and "Connected".
int PdRunStatusProbe(CLightControl& driver, CSerial& port, const CString& storedPortText,
                     const std::string& probe, int (*judge)(const unsigned char*), int& status,
                     CString& text);

} // namespace lightcontrol
