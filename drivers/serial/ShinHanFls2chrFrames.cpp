#include "drivers/serial/internal/ShinHanFls2chrFrames.h"

namespace lightcontrol::fls2chr {

std::string ConnectFrame() {
    return "C\r";
}

LetterNumberFrame LevelFrame(int level) {
    return LetterNumberCommand('A', level);
}

} // namespace lightcontrol::fls2chr
