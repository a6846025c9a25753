#include "tools/emulators/VirtualComPort.h"

namespace lcemu {

bool OpenVirtualComPort(int, std::unique_ptr<IEmulatorLink>& link, std::string& devicePath,
                        std::string& error) {
    link.reset();
    devicePath.clear();
    error = "the pseudo-terminal layer is not in this build";
    return false;
}

} // namespace lcemu
