#include "drivers/serial/internal/Psd1010Frames.h"

namespace lightcontrol {

TextFrame<1 + kMaxIntText + 1> Psd1010LevelCommand(int level) {
    TextFrame<1 + kMaxIntText + 1> frame;
    frame.Append('w');
    frame.AppendInt(level, 3, '0');
    frame.Append('\r');
    return frame;
}

} // namespace lightcontrol
