/*
 * Builds the PLK2CHR text commands, each ended by a single CR.
 */
#include "drivers/serial/internal/PlusTekPlk2chrFrames.h"

namespace lightcontrol {

std::string Plk2chrConnectFrame() {
    return "setonex ffffffff\r";
}

// The capacity is 14 for the command word with its space, two numbers of the longest int text, and
// 2 for the separating space and the CR.
TextFrame<14 + 2 * kMaxIntText + 2> Plk2chrLevelFrame(int level, int channel) {
    TextFrame<14 + 2 * kMaxIntText + 2> frame;
    frame.Append("setbrightness ");
    frame.AppendInt(channel);
    frame.Append(' ');
    frame.AppendInt(level);
    frame.Append('\r');
    return frame;
}

} // namespace lightcontrol
