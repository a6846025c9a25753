#pragma once

// The settings record a driver's status test connects with: the record of a test controller
// ("TestLightControl", index 0, no control type, levels 100 to 255 starting at 100, in use) on
// the given port text and bit rate. The PD series and Shinhan TCP probes share it.

#include "lightcontrol/CLightControlInfo.h"

namespace lightcontrol {

CLightControlInfo StatusTestRecord(const lcwin::CString& port, int baudRate);

} // namespace lightcontrol
