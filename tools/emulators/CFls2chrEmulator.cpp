/*
 * Cuts the pending bytes at CR and applies each line to channel 0. A line that is neither C nor an
 * accepted A command goes to Unparsed before any state is set.
 */
#include "tools/emulators/CFls2chrEmulator.h"

namespace lcemu {

CFls2chrEmulator::CFls2chrEmulator(const LightControlModel& model) : CControllerEmulator(model) {}

void CFls2chrEmulator::Parse(std::string& pending, std::string&) {
    std::string line;
    while (TakeLine(pending, '\r', line)) {
        if (line == "C\r") {
            Startup();
            Note("connect");
            continue;
        }
        // For "A050\r" this takes the 3 characters "050"; a lone CR gives an empty string, refused
        // below.
        const std::string digits = line.size() >= 2 ? line.substr(1, line.size() - 2) : "";
        long level = 0;
        if (line[0] != 'A' || digits.size() < 3 || !ParseInt(digits, level)) {
            Unparsed(line, "not a C or A command");
            continue;
        }
        if (level < Model().levelMin || level > Model().levelMax) {
            Unparsed(line, "level out of range");
            continue;
        }
        SetLevel(0, static_cast<double>(level));
        SetOn(0, level > 0 ? 1 : 0);
        Note("level " + std::to_string(level));
    }
}

} // namespace lcemu
