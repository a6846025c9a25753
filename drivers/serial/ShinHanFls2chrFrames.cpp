#include "drivers/serial/internal/ShinHanFls2chrFrames.h"

#include "platform/CString.h"

namespace lightcontrol::fls2chr {

std::string ConnectFrame() {
    return "C\r";
}

std::string LevelFrame(int level) {
    lcwin::CString frame;
    frame.Format("A%03d\r", level);
    return std::string(frame.GetString(), static_cast<size_t>(frame.GetLength()));
}

} // namespace lightcontrol::fls2chr
