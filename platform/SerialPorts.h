#pragma once

// The serial ports of this machine as a user picks one: the serial devices there are (with the
// USB vendor, product and serial number of adapters and their stable /dev/serial/by-id names),
// the COMn names that reach each device, the persistent COM map, and the COM names that running
// emulators serve.
//
// The COM map lives in the port folder: a folder of COMn entries (symlinks to devices) that every
// program using the library resolves its COM names through (platform/PortMap.h). It is named by
// the environment variable LIGHTCONTROL_PORT_DIR, read only by ComPortFolder below, so that the
// programs of one user or one station see the same map. An emulator claims COMn there: it maps
// COMn to its pseudo-terminal and holds a lock beside the link for as long as it runs, so a
// second emulator cannot take the same COMn, and a claim of a process that died ends with it.
//
// On Linux the devices come from the system's device database (libudev, subsystem "tty"), the
// by-id names from /dev/serial/by-id, and pseudo-terminals (which the database does not hold)
// from the COM names that reach them. On Windows the devices are the system's COM ports (its DOS
// device names; under Wine also the prefix's dosdevices links comN), the COM map is the system's
// (Device Manager; under Wine those links), and there is no port folder and no claim.
//
// These calls serve the command-line tools and the station, which are built for Linux: the
// Windows DLL does not export them (their std::string signatures must not cross a DLL's
// boundary) and the Windows package does not install this header.
//
// Every function here may be called from any thread; none keeps a device open.

#include "platform/Export.h"

#include <string>
#include <vector>

namespace lcwin {

// One serial device of the machine.
struct SerialDevice {
    std::string path; // what a program opens: /dev/ttyUSB0 on Linux, \\.\COM3 on Windows
    // "usb" (a USB serial adapter), "acm" (a USB modem-class device, many controllers with their
    // own USB port), "uart" (a serial port of the machine itself), "pty" (a pseudo-terminal, as
    // an emulator serves), or "other".
    std::string kind;
    std::string vendor;      // USB idVendor, four hex digits ("0403"); empty when not USB
    std::string product;     // USB idProduct ("6001"); empty when not USB
    std::string serial;      // the USB serial number; empty when the adapter has none
    std::string description; // manufacturer and product text ("FTDI FT232R USB UART")
    // The /dev/serial/by-id names that lead to this device: they stay the same when the adapter
    // moves to another USB socket, so they are the names to map COMn to.
    std::vector<std::string> byId;
};

// Lists the serial devices of the machine, ordered by path (on Windows by COM number): every tty
// with hardware behind it (consoles and other virtual terminals are left out), and every
// pseudo-terminal that a COM name reaches now. Returns an empty list when there are none (or the
// device database cannot be read). Opens no device.
LCW_PORTS_API std::vector<SerialDevice> ListSerialDevices();

// The COM port numbers (1 to maxPort, in order) whose name leads to `devicePath`, as the layer
// resolves names now (port folder, in-process map, or the system's default). Opens no device.
LCW_PORTS_API std::vector<int> ComPortsReaching(const std::string& devicePath, int maxPort = 256);

// The port folder: the value of LIGHTCONTROL_PORT_DIR as it stands (read anew at every call),
// or an empty text when the variable is not set or empty. A relative value is returned as it
// is; the layer resolves no COM name through it (a name would depend on the working folder).
// Always empty on Windows.
LCW_PORTS_API std::string ComPortFolder();

// Points the COM names of this process, and of the programs it starts afterwards (through the
// environment), at `folder`; an empty folder removes the setting. Call it before threads that
// open ports start. Returns false when the folder is not absolute, and on Windows.
LCW_PORTS_API bool SetComPortFolder(const std::string& folder);

// Makes COMn of the port folder lead to `device` (a symlink, replacing an older entry at once, so
// that a program opening COMn meanwhile finds the old or the new device), creating the folder if
// needed; an empty device removes the entry. The device name is kept as given, made absolute (a
// /dev/serial/by-id name keeps working when the adapter moves). Returns true with a line saying
// what COMn now leads to; false, changing nothing, with the reason in `message`: no absolute port
// folder, a port number below 1, a device that is not a terminal, or the folder's own error. On
// Windows always false: COM numbers are given by the system.
LCW_PORTS_API bool MapComPort(int port, const std::string& device, std::string& message);

// Whether `path` is a terminal device the layer can open as a port: true, or false with the
// reason naming what it is instead ("/dev/null is not a terminal (a character device of another
// kind)", "... does not exist"). A terminal that is in use or not permitted counts as one. May
// open and close the device at once (no settings change, nothing sent).
LCW_PORTS_API bool IsTerminalDevice(const std::string& path, std::string& reason);

// Why COMn cannot be opened, in one line for a user: it leads nowhere, its link is stale (with
// the device it pointed to and how to mend it), it is not a terminal, or the device is in use or
// not permitted. Call it after an open of COMn failed; it opens the device itself at most once.
LCW_PORTS_API std::string DescribeUnopenablePort(int port);

// A COM name that a running process serves (an emulator's claim).
struct ComPortClaim {
    int port = 0;       // n of COMn
    long process = 0;   // the serving process's id
    std::string what;   // what it said it is ("lightctl emulate ALT_2RSD")
    std::string device; // the device it serves COMn on (/dev/pts/3)
};

// Claims COMn of the port folder for this process: maps COMn to `device` (as MapComPort) and
// notes this process and `what` beside it, held until ReleaseComPort or the end of the process.
// Returns true once claimed (claiming again from the same process maps COMn anew). Returns false
// with `refused` set when another running process holds COMn (`message` names it and its
// `what`); false with `refused` clear when COMn cannot be claimed at all (no port folder, a bad
// device: `message` says why), so the caller may serve the device by its path alone. A claim
// left by a process that has ended is taken over.
LCW_PORTS_API bool ClaimComPort(int port, const std::string& device, const std::string& what,
                                std::string& message, bool& refused);

// Ends this process's claim on COMn: removes the COMn link if it still leads to `device` (a link
// someone made since to another device stays) and the note beside it. Does nothing for a port
// this process has not claimed, except removing a link to `device`.
LCW_PORTS_API void ReleaseComPort(int port, const std::string& device);

// The COM names of the port folder that running processes hold now, ordered by port; claims of
// processes that have ended are left out. Empty without a port folder, and on Windows.
LCW_PORTS_API std::vector<ComPortClaim> ListComPortClaims();

} // namespace lcwin
