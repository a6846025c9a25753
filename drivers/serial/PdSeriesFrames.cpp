/*
 * Builds the PD-series command lines and classifies the replies to a status probe. The level
 * builders return no frame for a level that two hex digits cannot hold, so a caller must test the
 * result before writing it.
 */
#include "drivers/serial/internal/PdSeriesFrames.h"

#include <cstring>

namespace lightcontrol {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// The lower bound also protects the digit lookup: -1 % 16 is -1, which would read before the
// table.
bool HasHexForm(int level) {
    return level >= 0 && level <= 255;
}

const char kEnd[] = "\r\n";

// First letter(s), the wire channel and the two letters after it. The channel is computed wide
// so that the largest interface channel cannot overflow.
PdFrame PdChannelFrame(const char* head, int channel, const char* tail) {
    PdFrame frame;
    frame.Append(head);
    frame.AppendInt(static_cast<long long>(channel) + 1);
    // The length is explicit because the hex pair from PdLevelFrame has no terminating null.
    frame.Append(tail, 2);
    frame.Append(kEnd, 2);
    return frame;
}

} // namespace

std::optional<PdFrame> PdLevelFrame(int level, int channel) {
    if (!HasHexForm(level))
        return std::nullopt;
    // Level 200 is 12 * 16 + 8, giving C8; on channel 0 the line is C1C8 and CR LF.
    const char hex[2] = {kHexDigits[level / 16], kHexDigits[level % 16]};
    return PdChannelFrame("C", channel, hex);
}

std::optional<PdFrame> PdAllLevelFrame(int level) {
    if (!HasHexForm(level))
        return std::nullopt;
    PdFrame frame;
    frame.Append("CT", 2);
    frame.Append(kHexDigits[level / 16]);
    frame.Append(kHexDigits[level % 16]);
    frame.Append(kEnd, 2);
    return frame;
}

PdFrame PdOnFrame(int channel) {
    return PdChannelFrame("H", channel, "ON");
}
PdFrame PdOffFrame(int channel) {
    return PdChannelFrame("H", channel, "OF");
}
std::string PdStatusQueryFrame() {
    return std::string("S102") + kEnd;
}
std::string PdConnectFrame() {
    return std::string("CTON") + kEnd;
}
std::string PdEmptyLineFrame() {
    return kEnd;
}

// Needs four readable bytes but no terminator. Anything unrecognised, including a zeroed buffer
// after silence, gives 3.
int JudgeLFusionReply(const unsigned char* firstFour) {
    if (std::memcmp(firstFour, "R1OK", 4) == 0)
        return 1;
    if (std::memcmp(firstFour, "R1ER", 4) == 0)
        return 2;
    return 3;
}

// Has two outcomes only: RERR gives 1, and any other four bytes give 3.
int JudgeKSVisionReply(const unsigned char* firstFour) {
    return std::memcmp(firstFour, "RERR", 4) == 0 ? 1 : 3;
}

} // namespace lightcontrol
