/*
 * Turns a port name into a device path: an absolute path passes as given, a COM name goes to the
 * port folder if one is set, else to the stored map, else to /dev/ttyS.
 */
#include "platform/PortMap.h"

#include "platform/SerialPorts.h"

#include "platform/internal/PortMapTable.h"

#include <string>

namespace lcwin {

CString ResolveComPortPath(const char* name) {
    if (!name || !*name)
        return CString();
    if (name[0] == '/')
        return CString(name);
    const int port = ComPortNumber(name);
    if (port <= 0)
        return CString();
    std::string path;
    const std::string dir = ComPortFolder();
    if (!dir.empty()) {
        // A relative folder would make the device depend on the working directory.
        if (dir[0] != '/')
            return CString();
        path = dir;
        if (path.back() != '/')
            path += '/';
        path += "COM" + std::to_string(port);
        return CString(path.c_str());
    }
    if (MappedComPortPath(port, path))
        return path[0] == '/' ? CString(path.c_str()) : CString();
    // COM numbers start at 1 and ttyS numbers at 0, so COM3 becomes /dev/ttyS2.
    path = "/dev/ttyS" + std::to_string(port - 1);
    return CString(path.c_str());
}

} // namespace lcwin
