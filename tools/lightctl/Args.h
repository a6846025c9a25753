#pragma once

// The texts lightctl takes from its command line and its scripts, checked whole: a number is a
// number from its first to its last character, in the range the value is used in, and never NaN
// or infinity. Each function returns false with a one-line reason for the user. Pure functions
// without state, so that anything may feed them any text.

#include <string>
#include <vector>

namespace lightctl {

// The largest COM port number lightctl takes.
constexpr int kMaxComPort = 256;
// The most characters of a user's text an error quotes: a script line of megabytes is named by
// its start, not echoed whole.
constexpr size_t kMaxQuoted = 80;

// The text in single quotes as an error names it: as written, cut after kMaxQuoted characters
// with "..." behind.
std::string Quoted(const std::string& text);

// A decimal integer (an optional sign, then digits) within min..max. what names the value in
// the reason: "channel '' is not a whole number".
bool ParseInteger(const std::string& text, long long min, long long max, const char* what,
                  long long& value, std::string& error);
// A finite decimal number, "37.5", "-2", "1e3"; no hexadecimal, no NaN, no infinity.
bool ParseNumber(const std::string& text, const char* what, double& value, std::string& error);
// A COM port number, 1..kMaxComPort.
bool ParseComPort(const std::string& text, int& port, std::string& error);
// A bit rate a serial line can run at (300 .. 921600, the standard steps).
bool ParseBaud(const std::string& text, int& baud, std::string& error);
// A time in seconds, 0 < s <= one year; what names the option ("--seconds").
bool ParseSeconds(const std::string& text, const char* what, double& seconds, std::string& error);
// HOST:PORT with a TCP port 0..65535 (0 picks a free one); the host may not be empty.
bool ParseHostPort(const std::string& text, std::string& host, int& port, std::string& error);
// A networked controller's address: HOST, or HOST:PORT with a TCP port 1..65535 (the port a
// connection goes to; the model's own port when none is given). An address with more than one
// colon is an IPv6 host without a port. False for an empty host, a blank, or a bad port.
bool ParseAddress(const std::string& text, std::string& error);

// One script or shell line as words: blanks separate, '#' starts a comment, "quoted words" may
// hold blanks and be empty. False (with the reason) for an unterminated quote.
bool SplitCommandLine(const std::string& line, std::vector<std::string>& words, std::string& error);

} // namespace lightctl
