/*
 * Turns the bytes a driver sends into state changes: Parse takes whole frames off the front of the
 * pending buffer, then notes a start command or stores a value on channel 0. An unfinished frame
 * stays in the buffer for the next call, so frames may arrive in pieces.
 */
#include "tools/emulators/CSp200Emulator.h"

namespace lcemu {

namespace {
const char kStart[] = "\x55\x55\x55\x55\x5A\x5C\x49";
}

CSp200Emulator::CSp200Emulator(const LightControlModel& model) : CControllerEmulator(model) {}

void CSp200Emulator::Parse(std::string& pending, std::string&) {
    while (!pending.empty()) {
        const auto first = static_cast<unsigned char>(pending[0]);
        if (first == 0x55) {
            if (pending.size() < 7)
                return;
            if (pending.compare(0, 7, kStart, 7) == 0) {
                pending.erase(0, 7);
                Startup();
                Note("start frame");
                continue;
            }
        } else if (first == 0x2B) {
            if (pending.size() < 4)
                return;
            if (static_cast<unsigned char>(pending[1]) == 0xA2) {
                // High byte first: 2B A2 08 07 gives 0x0807, which is 2055.
                const int value = (static_cast<unsigned char>(pending[2]) << 8) |
                                  static_cast<unsigned char>(pending[3]);
                pending.erase(0, 4);
                SetLevel(0, value);
                Note("device value " + std::to_string(value));
                continue;
            }
        }
        // Not the start of a frame: drop up to the next byte that could begin one.
        size_t skip = 1;
        // The search starts at the second byte, so a failed 55 or 2B is dropped and the loop
        // always advances.
        while (skip < pending.size() && static_cast<unsigned char>(pending[skip]) != 0x55 &&
               static_cast<unsigned char>(pending[skip]) != 0x2B)
            ++skip;
        Unparsed(pending.substr(0, skip), "not an SP200 frame");
        pending.erase(0, skip);
    }
}

} // namespace lcemu
