/*
 * Cuts the pending bytes at CR and applies each w command to channel 0, which is switched on for a
 * level above 0 and off otherwise.
 */
#include "tools/emulators/CPsd1010Emulator.h"

namespace lcemu {

CPsd1010Emulator::CPsd1010Emulator(const LightControlModel& model) : CControllerEmulator(model) {}

void CPsd1010Emulator::Parse(std::string& pending, std::string&) {
    std::string line;
    while (TakeLine(pending, '\r', line)) {
        // "w050\r" yields "050"; "w50\r" yields two digits and is refused below.
        const std::string digits = line.size() >= 2 ? line.substr(1, line.size() - 2) : "";
        long level = 0;
        if (line[0] != 'w' || digits.size() < 3 || !ParseInt(digits, level)) {
            Unparsed(line, "not a w command");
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
