#pragma once

// The L-frames of the ALT controllers (2RSD and 8RSDF): "L", the channel, a three-digit level,
// CR, LF. For channels 0 to 9 and levels 0 to 999 a frame is exactly 7 bytes; other values give a
// longer text, never a cut one.

#include <cstddef>
#include <string>

namespace lightcontrol {

// The bytes every ALT controller reads as one command.
constexpr std::size_t kAltFrameLength = 7;

// "L%d%03d" CR LF: the channel in decimal without leading zeros, the level with at least three
// digits (a minus sign first for a negative level).
std::string AltLevelFrame(int channel, int level);

// The level frame cut to its first kAltFrameLength bytes: the 2RSD switch commands send only
// these, so a channel of two or more digits loses the end of its frame.
std::string AltSwitchFrame(int channel, int level);

} // namespace lightcontrol
