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
// device removes the entry. The device must be a terminal. False with the reason.
bool MapComPort(int port, const std::string& device, std::string& message);

// Whether a path is a terminal device the library can open as a port: true, or false with the
// reason naming what it is instead ("/dev/null is not a terminal (a character device)").
// A terminal that is in use or not permitted counts as a terminal.
bool IsTerminalDevice(const std::string& path, std::string& reason);

// Why COMn could not be opened, in one line: leads nowhere, a stale link (with the device it
// pointed to), not a terminal, in use or no permission.
std::string DescribeUnopenablePort(int port);

// An emulator's claim on COMn of the port folder: Claim maps COMn to the emulator's device and
// notes this process beside it, unless another running process serves COMn already (then false,
// naming that process; refused is set). Release removes only the link this process made and
// its note; a link another process made since stays.
bool ClaimComPort(int port, const std::string& device, const std::string& what,
                  std::string& message, bool& refused);
void ReleaseComPort(int port, const std::string& device);

} // namespace lightctl
