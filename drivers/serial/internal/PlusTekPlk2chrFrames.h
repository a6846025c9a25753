#pragma once

// Commands of the PlusTek PLK2CHR controller: lower-case ASCII, ended by CR.

#include "drivers/common/internal/TextFrame.h"

#include <string>

namespace lightcontrol {

// "setonex ffffffff\r", sent on connecting.
std::string Plk2chrConnectFrame();
// "setbrightness <channel> <level>\r", both in plain decimal; the channel is sent as given.
TextFrame<14 + 2 * kMaxIntText + 2> Plk2chrLevelFrame(int level, int channel);

} // namespace lightcontrol
