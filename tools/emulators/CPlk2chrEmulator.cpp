/*
 * Cuts the pending bytes at CR and splits each line into words at white space, so extra blanks
 * between words do not matter. The word count and the command name pick the branch, and a level is
 * stored only after its channel and range have been checked.
 */
#include "tools/emulators/CPlk2chrEmulator.h"

#include <sstream>
#include <vector>

namespace lcemu {

CPlk2chrEmulator::CPlk2chrEmulator(const LightControlModel& model) : CControllerEmulator(model) {}

void CPlk2chrEmulator::Parse(std::string& pending, std::string&) {
    std::string line;
    while (TakeLine(pending, '\r', line)) {
        const std::string text = line.substr(0, line.size() - 1);
        std::istringstream words(text);
        std::vector<std::string> word;
        for (std::string w; words >> w;)
            word.push_back(w);
        if (word.size() == 2 && word[0] == "setonex" && word[1].size() == 8 &&
            word[1].find_first_not_of("0123456789abcdef") == std::string::npos) {
            // Exactly eight lower-case hexadecimal digits were required above, so the value fits
            // in 32 bits and std::stoul cannot throw.
            const unsigned long mask = std::stoul(word[1], nullptr, 16);
            // Bit 0 is channel 0. Mask "00000002" switches channel 1 on and every other channel
            // off; bits beyond the channel count are ignored.
            for (int ch = 0; ch < ChannelCount(); ++ch)
                SetOn(ch, (mask >> ch) & 1UL ? 1 : 0);
            Startup();
            Note("switch mask " + word[1]);
            continue;
        }
        long channel = 0;
        long level = 0;
        // The word count is tested first, which keeps word[1] and word[2] within the vector.
        if (word.size() != 3 || word[0] != "setbrightness" || !ParseInt(word[1], channel) ||
            !ParseInt(word[2], level)) {
            Unparsed(line, "not a setonex or setbrightness command");
            continue;
        }
        if (channel < 0 || channel >= ChannelCount()) {
            Unparsed(line, "no such channel");
            continue;
        }
        if (level < Model().levelMin || level > Model().levelMax) {
            Unparsed(line, "level out of range");
            continue;
        }
        SetLevel(static_cast<int>(channel), static_cast<double>(level));
        Note("level " + std::to_string(level) + " on channel " + std::to_string(channel));
    }
}

} // namespace lcemu
