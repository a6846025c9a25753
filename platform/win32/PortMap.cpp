#include "platform/PortMap.h"

#include "platform/internal/PortMapTable.h"

#include <string>

namespace lcwin {

// On Windows every COM name is the device "\\.\COMn", unless the application mapped the port to
// another device name; a name in the device namespace ("\\.\...") stands as it is.
CString ResolveComPortPath(const char* name) {
    if (!name || !*name)
        return CString();
    const int port = ComPortNumber(name);
    if (port <= 0) {
        if (name[0] == '\\' && name[1] == '\\')
            return CString(name);
        return CString();
    }
    std::string path;
    if (MappedComPortPath(port, path))
        return CString(path.c_str());
    path = "\\\\.\\COM" + std::to_string(port);
    return CString(path.c_str());
}

} // namespace lcwin
