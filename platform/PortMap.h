#pragma once

// Where a COM port number leads on this machine. An application may map a port number to a
// device path in-process; the port folder (a folder of COMn entries, usually symlinks to ttys,
// named by LIGHTCONTROL_PORT_DIR: lcwin::ComPortFolder in platform/SerialPorts.h) takes
// precedence, and /dev/ttyS<n-1> is the fallback. On Windows a COM name is the system's device
// "\\.\COMn" unless the application mapped it in-process.

#include "platform/CString.h"
#include "platform/Export.h"

namespace lcwin {

// Maps COMn to a device path; a null or empty path removes the mapping.
LCW_API void SetComPortPath(int port, const char* path);
// The device path a port name resolves to now, or an empty text when the name is not a COM port
// name or a device path.
LCW_API CString ResolveComPortPath(const char* name);

} // namespace lcwin
