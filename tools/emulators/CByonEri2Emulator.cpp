/*
 * Applies CR-terminated text commands to the channels of the base class. Parse splits a line into
 * three words, checks both numbers and the channel, then picks the command; a line that fails is
 * counted through Unparsed and changes nothing.
 */
#include "tools/emulators/CByonEri2Emulator.h"

#include <sstream>
#include <vector>

namespace lcemu {

CByonEri2Emulator::CByonEri2Emulator(const LightControlModel& model) : CControllerEmulator(model) {}

void CByonEri2Emulator::Parse(std::string& pending, std::string&) {
    std::string line;
    while (TakeLine(pending, '\r', line)) {
        // Extraction skips white space, so repeated blanks do no harm, nor does a line feed left
        // in front by a driver that ends lines with CR LF.
        std::istringstream words(line.substr(0, line.size() - 1));
        std::vector<std::string> word;
        for (std::string w; words >> w;)
            word.push_back(w);
        long channel = 0;
        long value = 0;
        if (word.size() != 3 || !ParseInt(word[1], channel) || !ParseInt(word[2], value)) {
            Unparsed(line, "not a seton or setbrightness command");
            continue;
        }
        if (channel < 0 || channel >= ChannelCount()) {
            Unparsed(line, "no such channel");
            continue;
        }
        const int ch = static_cast<int>(channel);
        if (word[0] == "seton") {
            // Switching leaves the stored level alone, just as setbrightness leaves the on state
            // alone.
            SetOn(ch, value != 0 ? 1 : 0);
            Note("channel " + std::to_string(ch) + (value != 0 ? " on" : " off"));
        } else if (word[0] == "setbrightness") {
            if (value < Model().levelMin || value > Model().levelMax) {
                Unparsed(line, "level out of range");
                continue;
            }
            SetLevel(ch, static_cast<double>(value));
            Note("level " + std::to_string(value) + " on channel " + std::to_string(ch));
        } else {
            Unparsed(line, "unknown command");
        }
    }
}

} // namespace lcemu
