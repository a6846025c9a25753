#pragma once

// The mvxlc line protocol as pure functions, shared by the client and the controller side.
// Lines are ASCII and end in LF (a CR before it is ignored); see mvxlc/README.md.

#include <string>

namespace mvsol::protocol {

constexpr char kDiscoverQuery[] = "MVXLC DISCOVER\n";
constexpr size_t kMaxLine = 256; // a longer line is refused

std::string FormatSet(int channel, int level);
std::string FormatGet(int channel);
std::string FormatOk();
std::string FormatOkValue(int value);
std::string FormatError(int code);

// A reply line without its end: code 0 with hasValue/value for OK, the code of ERR, or
// MVXLC_ERR_PROTOCOL for anything else.
int ParseReply(const std::string& line, bool& hasValue, int& value);

enum class Verb { Set, Get, Invalid };
struct Request {
    Verb verb = Verb::Invalid;
    int channel = 0;
    int level = 0;
};
Request ParseRequest(const std::string& line);

std::string FormatDeviceAnswer(unsigned tcpPort, int channels, const std::string& name);
bool ParseDeviceAnswer(const std::string& text, unsigned& tcpPort, int& channels,
                       std::string& name);

// Takes the first complete line out of buffer (without its end); false when there is none yet.
bool TakeLine(std::string& buffer, std::string& line);

// Dotted text for an IPv4 address in host byte order, and back (false for anything else).
std::string AddressText(unsigned address);
bool AddressFromText(const char* text, unsigned& address);

} // namespace mvsol::protocol
