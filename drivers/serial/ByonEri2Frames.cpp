#include "drivers/serial/internal/ByonEri2Frames.h"

#include "platform/CString.h"

#include <cstddef>

namespace lightcontrol {

namespace {
std::string Bytes(const lcwin::CString& text) {
    return std::string(text.GetString(), static_cast<std::size_t>(text.GetLength()));
}
} // namespace

std::string ByonSwitchCommand(int channel, int state) {
    lcwin::CString text;
    text.Format("seton %d %d\r", channel, state);
    return Bytes(text);
}

std::string ByonBrightnessCommand(int channel, int level) {
    lcwin::CString text;
    text.Format("setbrightness %d %3d\r", channel, level);
    return Bytes(text);
}

} // namespace lightcontrol
