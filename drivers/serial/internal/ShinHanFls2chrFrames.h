#pragma once

// Commands of the ShinHan FLS2CHR controller: ASCII, ended by CR, no channel and no checksum.

#include "drivers/common/internal/LetterNumberFrames.h"

#include <string>

namespace lightcontrol::fls2chr {

// "C\r", sent on connecting.
std::string ConnectFrame();
// "A" and the level in at least three digits ("%03d": leading zeros, a minus sign first), CR.
LetterNumberFrame LevelFrame(int level);

} // namespace lightcontrol::fls2chr
