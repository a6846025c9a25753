#pragma once

// The two plain-text commands of the Byon ERI2 controller. Numbers are decimal as given, negative
// ones with a minus sign; no value can make a command longer than its text needs.

#include "drivers/common/internal/TextFrame.h"

namespace lightcontrol {

// "seton %d %d" CR: switch the channel to the state (1 = on).
TextFrame<6 + 2 * kMaxIntText + 2> ByonSwitchFrame(int channel, int state);

// "setbrightness %d %3d" CR: the level right-aligned in three characters, padded with spaces.
TextFrame<14 + 2 * kMaxIntText + 2> ByonBrightnessFrame(int channel, int level);

} // namespace lightcontrol
