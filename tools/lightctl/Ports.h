#pragma once

// What `lightctl ports` shows and changes: the serial devices of this machine (with the USB
// vendor, product and serial number of adapters, from sysfs), the COMn names that reach them, and
// the COMn entries of the port folder ($LIGHTCONTROL_PORT_DIR).

#include <string>
#include <vector>

namespace lightctl {

struct SerialDevice {
    std::string path;   // /dev/ttyUSB0
    std::string kind;   // "usb", "acm", "uart", "pty"
    std::string vendor; // USB idVendor, e.g. 0403
    std::string product;
    std::string serial;
    std::string description;       // manufacturer and product text
    std::vector<std::string> byId; // /dev/serial/by-id names that lead here
};

// sysRoot and devRoot default to the machine's; tests point them at a fake tree.
std::vector<SerialDevice> ListSerialDevices(const std::string& sysRoot = "/sys",
                                            const std::string& devRoot = "/dev");

// The COM port numbers (1 to maxPort) whose name leads to the device, as the library resolves
// names now.
std::vector<int> ComPortsReaching(const std::string& devicePath, int maxPort = 256);

// Makes COMn of the port folder lead to the device (a symlink, replacing an older one); an empty
// device removes the entry. False with the reason.
bool MapComPort(int port, const std::string& device, std::string& message);

} // namespace lightctl
