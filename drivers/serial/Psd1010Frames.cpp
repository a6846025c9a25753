/*
 * Builds the PSD1010 level command from the letter w and the level.
 */
#include "drivers/serial/internal/Psd1010Frames.h"

namespace lightcontrol {

LetterNumberText Psd1010LevelFrame(int level) {
    return LetterNumberFrame('w', level);
}

} // namespace lightcontrol
