#pragma once

// Commands of the PlusTek PLK2CHR controller: lower-case ASCII, ended by CR.

#include <string>

namespace lightcontrol::plk2chr {

// "setonex ffffffff\r", sent on connecting.
std::string ConnectFrame();
// "setbrightness <channel> <level>\r", both in plain decimal; the channel is sent as given.
std::string LevelFrame(int level, int channel);

} // namespace lightcontrol::plk2chr
