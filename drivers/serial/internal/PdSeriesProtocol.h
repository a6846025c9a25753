#pragma once

// The PD-series command protocol (LFusion and KSVision PD controllers) and the behaviour the two
// PD drivers share. Commands are ASCII: a command letter or two, the wire channel (the interface
// channel plus 1, in decimal), a level as two upper-case hex digits, CR LF. No checksum.

#include "lightcontrol/CLightControl.h"
#include "serial/CSerial.h"

#include <optional>
#include <string>

namespace lightcontrol::pdseries {

// "C<channel+1><hi><lo>\r\n". Levels outside 0..255 have no two-digit form: no frame.
std::optional<std::string> LevelFrame(int level, int channel);
// "CT<hi><lo>\r\n", all channels at once; no frame outside 0..255.
std::optional<std::string> AllLevelFrame(int level);
// "H<channel+1>ON\r\n" and "H<channel+1>OF\r\n" (the off command has one F).
std::string OnFrame(int channel);
std::string OffFrame(int channel);
// The LFusion status query "S102\r\n".
std::string StatusQueryFrame();
// The KSVision connect command "CTON\r\n".
std::string ConnectFrame();
// An empty line "\r\n", the KSVision status probe.
std::string EmptyLineFrame();

// Status probe results, from the first four bytes of the reply (zeros where nothing arrived).
// LFusion: "R1OK" 1, "R1ER" 2, anything else 3. KSVision: "RERR" 1, anything else 3.
int JudgeLFusionReply(const unsigned char* firstFour);
int JudgeKSVisionReply(const unsigned char* firstFour);

// The shared operations; each driver passes its own port and fields.

// One-channel level command. Not connected or level outside 0..255: 0, nothing sent.
// Otherwise sends it (write result not examined), stores the level, 1.
int SetLevel(CSerial& port, int connected, int level, int channel, int& storedLevel);
// All-channels level command, with the same rules.
int SetAllLevel(CSerial& port, int connected, int level, int& storedLevel);
// On command for a non-zero status, off command for 0; stores the status.
int SetStatus(CSerial& port, int connected, int status, int channel, int& storedStatus);
// On or off command for one channel; stores nothing.
int Switch(CSerial& port, int connected, bool on, int channel);

// The status probe: reconnects the driver through its own Connect with a test record that
// carries the stored port text, writes the probe, waits 50 ms, reads what arrived in that window
// (up to 200 bytes) and judges its first four bytes. A failed reconnect gives status 0,
// "Not_Connected" and 0; a failed read gives 0 with status 1 and "Connected".
int RunStatusProbe(CLightControl& driver, CSerial& port, const CString& storedPortText,
                   const std::string& probe, int (*judge)(const unsigned char*), int& status,
                   CString& text);

} // namespace lightcontrol::pdseries
