#pragma once

// A virtual COM port for an emulator: a pseudo-terminal whose master side is the emulator's link
// and whose slave side is the port a driver opens.

#include "tools/emulators/CEmulatorRunner.h"

#include <memory>
#include <string>

namespace lcemu {

// Opens the pair. With registerAs > 0 the slave is registered as COMn for this process (drivers
// in this process then open it by that number). devicePath names the slave side, for other
// processes. False with the reason otherwise.
bool OpenVirtualComPort(int registerAs, std::unique_ptr<IEmulatorLink>& link,
                        std::string& devicePath, std::string& error);

} // namespace lcemu
