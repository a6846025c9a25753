#pragma once

// Commands of the ShinHan FLS2CHR controller: ASCII, ended by CR, no channel and no checksum.

#include "drivers/common/internal/LetterNumberFrames.h"

#include <string>

namespace lightcontrol {

// "C\r", sent on connecting.
std::string Fls2chrConnectFrame();
// "A" and the level in at least three digits ("%03d": leading zeros, a minus sign first), CR.
LetterNumberText Fls2chrLevelFrame(int level);

} // namespace lightcontrol
