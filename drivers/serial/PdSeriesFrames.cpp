#include "drivers/serial/internal/PdSeriesFrames.h"

#include <cstring>

namespace lightcontrol::pdseries {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

bool HasHexForm(int level) {
    return level >= 0 && level <= 255;
}

// The wire channel; computed wide so that the largest interface channel cannot overflow.
std::string WireChannel(int channel) {
    return std::to_string(static_cast<long long>(channel) + 1);
}

std::string HexLevel(int level) {
    return std::string{kHexDigits[level / 16], kHexDigits[level % 16]};
}

const char kEnd[] = "\r\n";

} // namespace

std::optional<std::string> LevelFrame(int level, int channel) {
    if (!HasHexForm(level))
        return std::nullopt;
    return "C" + WireChannel(channel) + HexLevel(level) + kEnd;
}

std::optional<std::string> AllLevelFrame(int level) {
    if (!HasHexForm(level))
        return std::nullopt;
    return "CT" + HexLevel(level) + kEnd;
}

std::string OnFrame(int channel) {
    return "H" + WireChannel(channel) + "ON" + kEnd;
}
std::string OffFrame(int channel) {
    return "H" + WireChannel(channel) + "OF" + kEnd;
}
std::string StatusQueryFrame() {
    return std::string("S102") + kEnd;
}
std::string ConnectFrame() {
    return std::string("CTON") + kEnd;
}
std::string EmptyLineFrame() {
    return kEnd;
}

int JudgeLFusionReply(const unsigned char* firstFour) {
    if (std::memcmp(firstFour, "R1OK", 4) == 0)
        return 1;
    if (std::memcmp(firstFour, "R1ER", 4) == 0)
        return 2;
    return 3;
}

int JudgeKSVisionReply(const unsigned char* firstFour) {
    return std::memcmp(firstFour, "RERR", 4) == 0 ? 1 : 3;
}

} // namespace lightcontrol::pdseries
