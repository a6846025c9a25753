#include "drivers/serial/internal/PlusTekPlk2chrFrames.h"

namespace lightcontrol::plk2chr {

std::string ConnectFrame() {
    return "setonex ffffffff\r";
}

std::string LevelFrame(int level, int channel) {
    return "setbrightness " + std::to_string(channel) + " " + std::to_string(level) + "\r";
}

} // namespace lightcontrol::plk2chr
