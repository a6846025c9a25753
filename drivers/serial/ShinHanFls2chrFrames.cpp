/*
 * Builds command text without touching a port; level 5 gives "A005" and CR.
 */
#include "drivers/serial/internal/ShinHanFls2chrFrames.h"

namespace lightcontrol {

std::string Fls2chrConnectFrame() {
    return "C\r";
}

LetterNumberText Fls2chrLevelFrame(int level) {
    return LetterNumberFrame('A', level);
}

} // namespace lightcontrol
