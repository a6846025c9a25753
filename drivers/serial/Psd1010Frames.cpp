#include "drivers/serial/internal/Psd1010Frames.h"

namespace lightcontrol {

LetterNumberFrame Psd1010LevelFrame(int level) {
    return LetterNumberCommand('w', level);
}

} // namespace lightcontrol
