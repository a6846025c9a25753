/*
 * Builds a letter, number and CR command in 13 bytes, exactly enough for INT_MIN's eleven
 * characters.
 */
#include "drivers/common/internal/LetterNumberFrames.h"

namespace lightcontrol {

LetterNumberText LetterNumberFrame(char letter, int number) {
    LetterNumberText frame;
    frame.Append(letter);
    frame.AppendInt(number, 3, '0');
    frame.Append('\r');
    return frame;
}

} // namespace lightcontrol
