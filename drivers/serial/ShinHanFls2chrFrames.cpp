#include "drivers/serial/internal/ShinHanFls2chrFrames.h"

namespace lightcontrol::fls2chr {

std::string ConnectFrame() {
    return "C\r";
}

TextFrame<1 + kMaxIntText + 1> LevelFrame(int level) {
    TextFrame<1 + kMaxIntText + 1> frame;
    frame.Append('A');
    frame.AppendInt(level, 3, '0');
    frame.Append('\r');
    return frame;
}

} // namespace lightcontrol::fls2chr
