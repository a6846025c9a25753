#include "drivers/serial/internal/Psd1010Frames.h"

#include "platform/CString.h"

#include <cstddef>

namespace lightcontrol {

std::string Psd1010LevelCommand(int level) {
    lcwin::CString text;
    text.Format("w%03d%c", level, 13);
    return std::string(text.GetString(), static_cast<std::size_t>(text.GetLength()));
}

} // namespace lightcontrol
