#include "drivers/common/internal/LetterNumberFrames.h"

namespace lightcontrol {

LetterNumberFrame LetterNumberCommand(char letter, int number) {
    LetterNumberFrame frame;
    frame.Append(letter);
    frame.AppendInt(number, 3, '0');
    frame.Append('\r');
    return frame;
}

} // namespace lightcontrol
