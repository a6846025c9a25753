#pragma once

// A virtual COM port for an emulator: a pseudo-terminal whose slave side is registered as COMn
// for this process, with its master side as the emulator's link.

#include "tools/emulators/CEmulatorRunner.h"

#include <memory>
#include <string>

namespace lcemu {

// On success the link reaches the driver that opens COMn, and devicePath names the slave side
// (for other processes to reach it). False with the reason otherwise.
bool OpenVirtualComPort(int port, std::unique_ptr<IEmulatorLink>& link, std::string& devicePath,
                        std::string& error);

} // namespace lcemu
