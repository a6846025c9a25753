#pragma once

// The one-line command several controllers share: a command letter, a number of at least three
// digits and CR ("A042\r"). Any int is sent whole: four or more digits give a longer command, a
// negative number carries its minus sign within the three places ("w-05\r").

#include "drivers/common/internal/TextFrame.h"

namespace lightcontrol {

using LetterNumberText = TextFrame<1 + kMaxIntText + 1>;

// The letter, "%03d" of the number, CR.
LetterNumberText LetterNumberFrame(char letter, int number);

} // namespace lightcontrol
