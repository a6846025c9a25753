#pragma once

// The L-frames of the ALT controllers (2RSD and 8RSDF): "L", the channel, a three-digit level,
// CR, LF. For channels 0 to 9 and levels 0 to 999 a frame is exactly 7 bytes; other values give a
// longer text, never a cut one.

#include "drivers/common/internal/TextFrame.h"

#include <cstddef>

namespace lightcontrol {

// The bytes every ALT controller reads as one command.
constexpr std::size_t kAltFrameLength = 7;

// "L", two ints, CR LF at their longest.
using AltFrame = TextFrame<1 + 2 * kMaxIntText + 2>;

// "L%d%03d" CR LF: the channel in decimal without leading zeros, the level with at least three
// digits (a minus sign first for a negative level).
AltFrame AltLevelFrame(int channel, int level);

// The level frame cut to its first kAltFrameLength bytes: the 2RSD switch commands send only
// these, so a channel of two or more digits loses the end of its frame.
AltFrame AltSwitchFrame(int channel, int level);

} // namespace lightcontrol
