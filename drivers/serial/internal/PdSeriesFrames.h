#pragma once

// The PD-series command frames (LFusion and KSVision PD controllers) and the judgement of their
// status replies. Commands are ASCII: a command letter or two, the wire channel (the interface
// channel plus 1, in decimal), a level as two upper-case hex digits, CR LF. No checksum.

#include "drivers/common/internal/TextFrame.h"
#include <optional>

#include <string>

namespace lightcontrol {

// A letter or two, the wire channel (an int plus 1), two more letters or digits, CR LF.
using PdFrame = TextFrame<2 + kMaxIntText + 2 + 2>;

// "C<channel+1><hi><lo>\r\n". Levels outside 0..255 have no two-digit form: no frame.
std::optional<PdFrame> PdLevelFrame(int level, int channel);
// "CT<hi><lo>\r\n", all channels at once; no frame outside 0..255.
std::optional<PdFrame> PdAllLevelFrame(int level);
// "H<channel+1>ON\r\n" and "H<channel+1>OF\r\n" (the off command has one F).
PdFrame PdOnFrame(int channel);
PdFrame PdOffFrame(int channel);
// The LFusion status query "S102\r\n".
std::string PdStatusQueryFrame();
// The KSVision connect command "CTON\r\n".
std::string PdConnectFrame();
// An empty line "\r\n", the KSVision status probe.
std::string PdEmptyLineFrame();

// Status probe results, from the first four bytes of the reply (zeros where nothing arrived).
// LFusion: "R1OK" 1, "R1ER" 2, anything else 3. KSVision: "RERR" 1, anything else 3.
int JudgeLFusionReply(const unsigned char* firstFour);
int JudgeKSVisionReply(const unsigned char* firstFour);

} // namespace lightcontrol
