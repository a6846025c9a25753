/*
 * Applies newline-terminated level frames to the channels of the base class. Parse checks shape,
 * level digits, channel and level range before it stores anything, so a rejected frame changes no
 * channel, and every line taken ends in one Note or one Unparsed.
 */
#include "tools/emulators/CAltEmulator.h"

namespace lcemu {

CAltEmulator::CAltEmulator(const LightControlModel& model) : CControllerEmulator(model) {}

void CAltEmulator::Parse(std::string& pending, std::string&) {
    std::string line;
    while (TakeLine(pending, '\n', line)) {
        // Seven bytes is the shortest frame: L, one channel character, three digits, CR and LF.
        // The substr calls below rely on that length.
        if (line.size() < 7 || line[0] != 'L' || line[line.size() - 2] != '\r') {
            Unparsed(line, "not an L frame");
            continue;
        }
        // "L1128\r\n" gives the body "1128", the digits "128" and the channel text "1".
        const std::string body = line.substr(1, line.size() - 3);
        const std::string digits = body.substr(body.size() - 3);
        long level = 0;
        long channel = -1;
        if (!ParseInt(digits, level) || level < 0) {
            Unparsed(line, "bad level digits");
            continue;
        }
        const std::string channelText = body.substr(0, body.size() - 3);
        if (ChannelCount() == 8) {
            // One character, 0x30 plus the channel.
            if (channelText.size() == 1)
                channel = static_cast<unsigned char>(channelText[0]) - 0x30;
        } else if (!ParseInt(channelText, channel)) {
            channel = -1;
        }
        if (channel < 0 || channel >= ChannelCount()) {
            Unparsed(line, "no such channel");
            continue;
        }
        if (level > Model().levelMax) {
            Unparsed(line, "level out of range");
            continue;
        }
        SetLevel(static_cast<int>(channel), static_cast<double>(level));
        SetOn(static_cast<int>(channel), level > 0 ? 1 : 0);
        Note("level " + std::to_string(level) + " on channel " + std::to_string(channel));
    }
}

} // namespace lcemu
