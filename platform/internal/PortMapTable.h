#pragma once

// The parts of COM port mapping that every platform shares: the in-process map of port numbers
// to device names and the reading of COM names. Each platform's PortMap.cpp resolves a name to
// its own device with these.

#include <string>

namespace lcwin {

// The port number of "COMn", "\\.\COMn" or "\\.\\COMn", or 0 when the name is none of these.
// Device names are case-insensitive, as the platform's are; the number has no sign, no blanks, no
// leading zero and no trailing text.
int ComPortNumber(const char* name);

// The device the application mapped `port` to with SetComPortPath; false when it mapped none.
bool MappedComPortPath(int port, std::string& path);

} // namespace lcwin
