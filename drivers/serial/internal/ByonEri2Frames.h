#pragma once

// The two plain-text commands of the Byon ERI2 controller. Numbers are decimal as given, negative
// ones with a minus sign; no value can make a command longer than its text needs.

#include <string>

namespace lightcontrol {

// "seton %d %d" CR: switch the channel to the state (1 = on).
std::string ByonSwitchCommand(int channel, int state);

// "setbrightness %d %3d" CR: the level right-aligned in three characters, padded with spaces.
std::string ByonBrightnessCommand(int channel, int level);

} // namespace lightcontrol
