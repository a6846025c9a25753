/*
 * Cuts the pending bytes at LF, insists on a CR before it and tries the commands one after the
 * other. The model name decides which status query is accepted, the empty line or S102. Channels
 * are numbered from 1 on the wire and from 0 in the emulator state. A line whose command form does
 * not fit falls through to the refusal at the end of the loop.
 */
#include "tools/emulators/CPdSeriesEmulator.h"

#include <cstring>

namespace lcemu {

namespace {

// The -1 lets Parse tell a bad character from the digit 0, so "C01ff" is refused and not read as
// some level.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // the protocol sends upper case only
}

bool AllDigits(const std::string& text) {
    // The limit of four digits keeps std::stoi in Parse from running out of range, and refusing
    // empty text keeps it from throwing for want of a number.
    if (text.empty() || text.size() > 4)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

CPdSeriesEmulator::CPdSeriesEmulator(const LightControlModel& model) : CControllerEmulator(model) {}

std::string CPdSeriesEmulator::DescribeAnswer(const std::string& answer) const {
    if (answer.compare(0, 4, "R1OK") == 0)
        return "status OK";
    if (answer.compare(0, 4, "R1ER") == 0)
        return "status error";
    // The KSVision controller answers an empty line with RERR, which its driver takes as the
    // sign that the controller is there.
    if (answer.compare(0, 4, "RERR") == 0)
        return std::strncmp(Model().name, "KSVision", 8) == 0 ? "status OK (RERR: alive)"
                                                              : "status answer RERR";
    return std::string();
}

void CPdSeriesEmulator::Parse(std::string& pending, std::string& reply) {
    const bool ksvision = std::strncmp(Model().name, "KSVision", 8) == 0;
    std::string line;
    while (TakeLine(pending, '\n', line)) {
        // A lone LF has size 1, so the size is tested before the index size - 2, which would wrap
        // around.
        if (line.size() < 2 || line[line.size() - 2] != '\r') {
            Unparsed(line, "no CR LF");
            continue;
        }
        const std::string body = line.substr(0, line.size() - 2);
        if (body.empty()) {
            if (!ksvision) {
                Unparsed(line, "empty line");
                continue;
            }
            // Only the good status has its own text here; the error answer R1ER is the same as for
            // S102.
            reply += StatusOk() ? "RERR\r\n" : "R1ER\r\n";
            Note("status query (empty line)");
            continue;
        }
        if (body == "S102") {
            if (ksvision) {
                Unparsed(line, "S102 is the LFusion query");
                continue;
            }
            reply += StatusOk() ? "R1OK\r\n" : "R1ER\r\n";
            Note("status query S102");
            continue;
        }
        if (body == "CTON") {
            Startup();
            Note("connect CTON");
            continue;
        }
        // Four characters are the least that hold C, one channel character and two level digits.
        // "C01FF" gives the channel text "01" and the level 15 * 16 + 15 = 255; "CT80" gives "T"
        // and 128.
        if (body[0] == 'C' && body.size() >= 4) {
            const int hi = HexDigit(body[body.size() - 2]);
            const int lo = HexDigit(body[body.size() - 1]);
            const std::string channelText = body.substr(1, body.size() - 3);
            if (hi >= 0 && lo >= 0) {
                const int level = hi * 16 + lo;
                if (channelText == "T") {
                    for (int ch = 0; ch < ChannelCount(); ++ch)
                        SetLevel(ch, level);
                    Note("level " + std::to_string(level) + " on every channel");
                    continue;
                }
                if (AllDigits(channelText)) {
                    const int wire = std::stoi(channelText);
                    // Wire channel 0 is refused here, as wire - 1 would otherwise become channel
                    // -1.
                    if (wire < 1 || wire > ChannelCount()) {
                        Unparsed(line, "no such channel");
                        continue;
                    }
                    SetLevel(wire - 1, level);
                    Note("level " + std::to_string(level) + " on channel " +
                         std::to_string(wire - 1) + " (wire " + channelText + ")");
                    continue;
                }
            }
        }
        // "H02OF" splits into the channel text "02" and the tail "OF", which switches channel 1
        // off. Any other tail falls through to the unknown command.
        if (body[0] == 'H' && body.size() >= 4) {
            const std::string tail = body.substr(body.size() - 2);
            const std::string channelText = body.substr(1, body.size() - 3);
            if ((tail == "ON" || tail == "OF") && AllDigits(channelText)) {
                const int wire = std::stoi(channelText);
                if (wire < 1 || wire > ChannelCount()) {
                    Unparsed(line, "no such channel");
                    continue;
                }
                SetOn(wire - 1, tail == "ON" ? 1 : 0);
                Note("channel " + std::to_string(wire - 1) + (tail == "ON" ? " on" : " off") +
                     " (wire " + channelText + ")");
                continue;
            }
        }
        Unparsed(line, "unknown command");
    }
}

} // namespace lcemu
