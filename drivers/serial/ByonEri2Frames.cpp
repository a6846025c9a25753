/*
 * Builds the seton and setbrightness commands as text ended by a lone CR, in frames sized for two
 * ints of the longest text.
 */
#include "drivers/serial/internal/ByonEri2Frames.h"

namespace lightcontrol {

TextFrame<6 + 2 * kMaxIntText + 2> ByonSwitchFrame(int channel, int state) {
    TextFrame<6 + 2 * kMaxIntText + 2> frame;
    frame.Append("seton ");
    frame.AppendInt(channel);
    frame.Append(' ');
    frame.AppendInt(state);
    frame.Append('\r');
    return frame;
}

TextFrame<14 + 2 * kMaxIntText + 2> ByonBrightnessFrame(int channel, int level) {
    TextFrame<14 + 2 * kMaxIntText + 2> frame;
    frame.Append("setbrightness ");
    frame.AppendInt(channel);
    frame.Append(' ');
    // Padded with spaces to three places, so level 5 follows the separator as two spaces and the
    // digit.
    frame.AppendInt(level, 3, ' ');
    frame.Append('\r');
    return frame;
}

} // namespace lightcontrol
