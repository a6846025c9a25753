/*
 * Builds the controller's command texts and turns received bytes into lines, levels and a verdict.
 * GatherLines comes first for reports: its caller keeps the pending text and the discard flag from
 * read to read, since one line may be split over several reads. A finished line can then go to
 * ParseShinhanLampReport, while a status reply is judged from its raw bytes with the line end
 * still on.
 */
#include "drivers/net/internal/ShinhanTcpFrames.h"

#include "platform/internal/Afx.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace lightcontrol {

const char kShinhanTcpStartFrame[] = "*LC 0\r\n";
const char kShinhanTcpStatusFrame[] = "*SV\r\n";

ShinhanTcpLevelFrame ShinhanTcpChannelLevelFrame(int channel, double level) {
    ShinhanTcpLevelFrame command;
    command.Append("*CH ");
    command.AppendInt(channel);
    command.Append(',');
    // printf itself for the level, so rounding, signs, infinities and the locale's decimal point
    // come out exactly as "%.1f" gives them.
    char text[kMaxFixed1Text + 1];
    // snprintf returns the length the full text needs even when it had to cut it, so the append is
    // capped at what the buffer holds.
    const int length = std::snprintf(text, sizeof text, "%.1f", level);
    if (length > 0)
        command.Append(text, std::min(static_cast<std::size_t>(length), sizeof text - 1));
    command.Append("\r\n");
    return command;
}

void GatherLines(std::string& pending, bool& discarding, const unsigned char* data, int size,
                 std::vector<std::string>& lines) {
    if (!data || size <= 0)
        return;
    const unsigned char* p = data;
    const unsigned char* const end = data + size;
    while (p < end) {
        const auto* lf =
            static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const size_t length = static_cast<size_t>((lf ? lf : end) - p);
        if (!discarding && length > 0) {
            // A CR may follow the longest line text: it is the first half of the line end.
            const size_t total = pending.size() + length;
            // The extra byte is granted only to a CR: 4096 bytes of text and a CR stay pending
            // when the read ends there, and an LF opening the next read completes the line. Any
            // other byte there makes the total at least 4098, and the line is dropped.
            const bool fits =
                total <= kMaxLineLength || (total == kMaxLineLength + 1 && p[length - 1] == '\r');
            if (fits) {
                pending.append(reinterpret_cast<const char*>(p), length);
            } else {
                pending.clear();
                discarding = true;
            }
        }
        if (!lf)
            break;
        if (!discarding) {
            if (!pending.empty() && pending.back() == '\r')
                pending.pop_back();
            lines.push_back(std::move(pending));
        }
        // A moved-from string has an unspecified value, so it is emptied before the next line
        // gathers in it.
        pending.clear();
        discarding = false;
        p = lf + 1;
    }
}

bool ParseShinhanLampReport(const unsigned char* data, int size, ShinhanLampReport& report) {
    report = ShinhanLampReport{};
    if (!data || size <= 0)
        return false;
    const void* zero = std::memchr(data, 0, static_cast<size_t>(size));
    const size_t length = zero ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - data)
                               : static_cast<size_t>(size);
    const std::string text(reinterpret_cast<const char*>(data), length);
    if (text.size() < 4)
        return false;
    for (size_t i = 0; i < 4; ++i) {
        const char c = text[i];
        const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper != "LAMP"[i])
            return false;
    }
    // The fifth character is a separator of any kind; the fields start after it.
    const std::string remainder = text.size() > 5 ? text.substr(5) : std::string();
    lcwin::CString field;
    int j = 0;
    for (; j < kShinhanTcpChannels; ++j) {
        // Stops at the first missing field: "LAMP,10,20" leaves "10,20", fills levels 0 and 1 and
        // ends with j at 2.
        if (!lcwin::AfxExtractSubString(field, remainder.c_str(), j, ','))
            break;
        report.levels[j] = std::atof(field.GetString());
    }
    report.stored = j;
    // A tenth field withholds only the notice; the nine levels are stored all the same.
    report.notify =
        !(j == kShinhanTcpChannels &&
          lcwin::AfxExtractSubString(field, remainder.c_str(), kShinhanTcpChannels, ','));
    return true;
}

int JudgeShinhanStatusReply(const unsigned char* data, int count) {
    if (count <= 0 || !data)
        return 0;
    if (count < 4)
        return 3;
    // Counted from the end, so text ahead of the verdict does not matter: "OK" CR LF has count 4
    // and its O at index 0.
    const unsigned char first = data[count - 4];
    const unsigned char second = data[count - 3];
    if (first == 'O' && second == 'K')
        return 1;
    if (first == 'N' && second == 'G')
        return 2;
    return 3;
}

} // namespace lightcontrol
