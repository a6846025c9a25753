#include "drivers/serial/internal/ShinHanFls2chrFrames.h"

namespace lightcontrol {

std::string Fls2chrConnectFrame() {
    return "C\r";
}

LetterNumberFrame Fls2chrLevelFrame(int level) {
    return LetterNumberCommand('A', level);
}

} // namespace lightcontrol
