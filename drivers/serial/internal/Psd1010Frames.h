#pragma once

// The level command of the PSD1010 controller: "w", the level with at least three digits, CR.
// Any int is sent whole (levels of four or more digits give a longer command).

#include "drivers/common/internal/LetterNumberFrames.h"

namespace lightcontrol {

// "w%03d" CR; a negative level carries its minus sign within the three places.
LetterNumberText Psd1010LevelFrame(int level);

} // namespace lightcontrol
