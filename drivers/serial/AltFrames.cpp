/*
 * Builds the ALT controller's serial frames; a switch frame is a level frame cut to a fixed
 * length.
 */
#include "drivers/serial/internal/AltFrames.h"

namespace lightcontrol {

AltFrame AltLevelFrame(int channel, int level) {
    AltFrame frame;
    frame.Append('L');
    frame.AppendInt(channel);
    frame.AppendInt(level, 3, '0');
    frame.Append("\r\n", 2);
    return frame;
}

AltFrame AltSwitchFrame(int channel, int level) {
    AltFrame frame = AltLevelFrame(channel, level);
    // Channel 0 at level 255 gives "L0255" CR LF, seven bytes, which the cut leaves whole.
    frame.KeepFirst(kAltFrameLength);
    return frame;
}

} // namespace lightcontrol
