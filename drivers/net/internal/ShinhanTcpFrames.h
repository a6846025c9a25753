#pragma once

// The Shinhan TCP controller's wire protocol as pure functions over bytes: the command texts, the
// gathering of received bytes into report lines, the LAMP level report and the judgement of the
// status reply. Nothing here touches a socket.

#include "drivers/common/internal/TextFrame.h"

#include <cstddef>
#include <string>
#include <vector>

namespace lightcontrol {

constexpr unsigned kShinhanTcpPort = 88;
constexpr int kShinhanTcpChannels = 9;
// The size of the buffer one read goes into, for reports and for the status reply.
constexpr int kShinhanTcpReadSize = 200;
// The longest report line text kept while its line end is awaited (the bytes before the CR LF or
// LF); a longer line is discarded through its LF.
constexpr std::size_t kMaxLineLength = 4096;

extern const char kShinhanTcpStartFrame[];  // "*LC 0\r\n"
extern const char kShinhanTcpStatusFrame[]; // "*SV\r\n"

// The longest text printf's "%.1f" gives for a double: a minus sign, the 309 integer digits of
// the largest one, the point and one decimal.
constexpr std::size_t kMaxFixed1Text = 1 + 309 + 2;
using ShinhanTcpLevelFrame = TextFrame<4 + kMaxIntText + 1 + kMaxFixed1Text + 2>;

// "*CH %d,%.1f\r\n", built in place: a level command never touches the heap.
ShinhanTcpLevelFrame ShinhanTcpChannelLevelFrame(int channel, double level);

// Gathers the bytes of one read into lines: a line ends at LF, and a CR just before the LF is
// dropped. Every line the bytes complete is appended to `lines`, in order, without its end; the
// bytes after the last LF stay in `pending` (at most kMaxLineLength of them and a CR) for the next
// read. A line whose text grows past kMaxLineLength bytes without an LF is dropped together with
// everything up to its LF; `discarding` tells the next read that it is still being skipped.
void GatherLines(std::string& pending, bool& discarding, const unsigned char* data, int size,
                 std::vector<std::string>& lines);

struct ShinhanLampReport {
    double levels[kShinhanTcpChannels] = {};
    int stored = 0;      // channels 0 .. stored-1 carry a value
    bool notify = false; // at most nine fields: the parent is told
};

// Parses the bytes of one report line as a level report: the text is the bytes up to the first zero
// byte, never more than size. False (and nothing stored) when it does not begin with LAMP in any
// case.
bool ParseShinhanLampReport(const unsigned char* data, int size, ShinhanLampReport& report);

// The result of the status probe from the bytes read and the count the read returned: 0 for no
// reply, 1 for OK, 2 for NG, 3 for anything else.
int JudgeShinhanStatusReply(const unsigned char* data, int count);

} // namespace lightcontrol
