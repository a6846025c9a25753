/*
 * Cuts the pending bytes at LF, insists on a CR before it and handles the start, status and level
 * commands. Status answers go into the reply, while an accepted level is stored and followed by a
 * report of all channels through Queue. That report and LevelReport share one formatter, so their
 * text has the same form.
 */
#include "tools/emulators/CShinhanTcpEmulator.h"

#include <cstdio>
#include <cstdlib>

namespace lcemu {

CShinhanTcpEmulator::CShinhanTcpEmulator(const LightControlModel& model)
    : CControllerEmulator(model) {}

namespace {

// A channel without an entry in the map is reported as 0.0. With two channels and only channel 0
// set, to 12.5, the text is "LAMP 12.5,0.0" and CR LF.
std::string FormatReport(const std::map<int, ChannelState>& channels, int count) {
    std::string report = "LAMP ";
    for (int ch = 0; ch < count; ++ch) {
        auto it = channels.find(ch);
        char value[32];
        std::snprintf(value, sizeof value, "%.1f", it == channels.end() ? 0.0 : it->second.level);
        if (ch > 0)
            report += ',';
        report += value;
    }
    return report + "\r\n";
}

} // namespace

std::string CShinhanTcpEmulator::ReportLocked() const {
    return FormatReport(ChannelsLocked(), ChannelCount());
}

std::string CShinhanTcpEmulator::LevelReport() const {
    return FormatReport(Channels(), ChannelCount());
}

std::string CShinhanTcpEmulator::DescribeAnswer(const std::string& answer) const {
    if (answer.compare(0, 4, "LAMP") == 0)
        return "level report";
    // The size is tested first because size - 4 would wrap on a shorter answer and make compare
    // throw.
    if (answer.size() >= 4 && answer.compare(answer.size() - 4, 4, "OK\r\n") == 0)
        return "status OK";
    if (answer.size() >= 4 && answer.compare(answer.size() - 4, 4, "NG\r\n") == 0)
        return "status NG";
    return std::string();
}

void CShinhanTcpEmulator::Parse(std::string& pending, std::string& reply) {
    std::string line;
    while (TakeLine(pending, '\n', line)) {
        if (line.size() < 2 || line[line.size() - 2] != '\r') {
            Unparsed(line, "no CR LF");
            continue;
        }
        const std::string body = line.substr(0, line.size() - 2);
        if (body == "*LC 0") {
            Startup();
            Note("start");
            continue;
        }
        if (body == "*SV") {
            reply += StatusOk() ? "OK\r\n" : "NG\r\n";
            Note("status query");
            continue;
        }
        if (body.compare(0, 4, "*CH ") == 0) {
            const size_t comma = body.find(',');
            long channel = -1;
            // The first four characters hold no comma, so comma - 4 cannot wrap. An empty or bad
            // channel falls through to the unknown command.
            if (comma != std::string::npos && ParseInt(body.substr(4, comma - 4), channel)) {
                const std::string number = body.substr(comma + 1);
                char* end = nullptr;
                const double level = std::strtod(number.c_str(), &end);
                const size_t dot = number.find('.');
                // The whole text must be a number with exactly one character after the point. In
                // "12.5" the point is at 2 and 2 + 2 is the size, so it passes; "12" and "12.50"
                // do not, and "12.x" fails because strtod stops at the x.
                if (!number.empty() && end && *end == '\0' && dot != std::string::npos &&
                    dot + 2 == number.size()) {
                    if (channel < 0 || channel >= ChannelCount()) {
                        Unparsed(line, "no such channel");
                        continue;
                    }
                    if (level < Model().levelMin || level > Model().levelMax) {
                        Unparsed(line, "level out of range");
                        continue;
                    }
                    SetLevel(static_cast<int>(channel), level);
                    Note("level " + number + " on channel " + std::to_string(channel));
                    // Built after SetLevel, so the report already carries the new level.
                    Queue(ReportLocked());
                    continue;
                }
            }
        }
        Unparsed(line, "unknown command");
    }
}

} // namespace lcemu
