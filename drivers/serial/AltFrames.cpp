#include "drivers/serial/internal/AltFrames.h"

#include "platform/CString.h"

namespace lightcontrol {

std::string AltLevelFrame(int channel, int level) {
    lcwin::CString text;
    text.Format("L%d%03d%c%c", channel, level, 13, 10);
    return std::string(text.GetString(), static_cast<std::size_t>(text.GetLength()));
}

std::string AltSwitchFrame(int channel, int level) {
    return AltLevelFrame(channel, level).substr(0, kAltFrameLength);
}

} // namespace lightcontrol
