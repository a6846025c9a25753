// The serial ports of a Windows machine: the system's COM ports, as its DOS device names list
// them (under Wine these are the prefix's dosdevices links, comN -> a Linux device). The COM
// numbers are the system's own, so there is no port folder to map them in and no claim.
#include "platform/SerialPorts.h"

#include "platform/PortMap.h"
#include "platform/internal/ErrorText.h"
#include "platform/internal/PortMapTable.h"
#include "platform/win32/WindowsHeaders.h"

#include <algorithm>
#include <string>
#include <vector>

namespace lcwin {

namespace {

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Every DOS device name of the system (NUL-separated, ending in two NULs), or empty.
std::vector<char> DosDeviceNames() {
    std::vector<char> names(64 * 1024);
    while (names.size() <= 8 * 1024 * 1024) {
        const DWORD n = ::QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
        if (n != 0) {
            names.resize(n);
            names.push_back('\0');
            names.push_back('\0');
            return names;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
        names.resize(names.size() * 2);
    }
    return {};
}

// What a COM device is, from the system device it names: \Device\Serial0 is a port of the
// machine, USBSER000 a modem-class USB device, the makers' drivers of USB adapters name their
// own (VCP0, Silabser0, ProlificSerial0); under Wine the target is the Linux device.
std::string KindOfTarget(const std::string& target) {
    if (Contains(target, "/dev/pts/"))
        return "pty";
    if (Contains(target, "ttyACM") || Contains(target, "USBSER"))
        return "acm";
    if (Contains(target, "ttyUSB") || Contains(target, "VCP") || Contains(target, "Silabser") ||
        Contains(target, "Prolific") || Contains(target, "USB"))
        return "usb";
    if (Contains(target, "\\Device\\Serial") || Contains(target, "ttyS"))
        return "uart";
    return "other";
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        const char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

std::string SystemErrorText(DWORD code) {
    const char* text = ErrorText(code);
    return text ? std::string(text) + " (error " + std::to_string(code) + ")"
                : "error " + std::to_string(code);
}

} // namespace

std::vector<SerialDevice> ListSerialDevices() {
    std::vector<std::pair<int, SerialDevice>> found;
    const std::vector<char> names = DosDeviceNames();
    for (size_t at = 0; at < names.size() && names[at] != '\0';) {
        const std::string name(&names[at]);
        at += name.size() + 1;
        const int port = ComPortNumber(name.c_str());
        if (port <= 0)
            continue;
        char target[1024] = {};
        if (::QueryDosDeviceA(name.c_str(), target, sizeof target) == 0)
            target[0] = '\0';
        SerialDevice dev;
        dev.path = "\\\\.\\COM" + std::to_string(port);
        dev.description = target;
        dev.kind = KindOfTarget(dev.description);
        const bool listed = std::any_of(found.begin(), found.end(),
                                        [&](const auto& entry) { return entry.first == port; });
        if (!listed)
            found.emplace_back(port, dev);
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SerialDevice> devices;
    for (auto& entry : found)
        devices.push_back(entry.second);
    return devices;
}

std::vector<int> ComPortsReaching(const std::string& devicePath, int maxPort) {
    std::vector<int> ports;
    for (int port = 1; port <= maxPort; ++port) {
        const std::string name = "COM" + std::to_string(port);
        const std::string path = ResolveComPortPath(name.c_str()).GetString();
        if (!path.empty() && EqualNoCase(path, devicePath))
            ports.push_back(port);
    }
    return ports;
}

std::string ComPortFolder() {
    return std::string();
}

bool SetComPortFolder(const std::string&) {
    return false;
}

bool MapComPort(int, const std::string&, std::string& message) {
    message = "COM port numbers on Windows are the system's: change one in the Device Manager "
              "(Ports (COM & LPT), the port's Properties, Port Settings, Advanced)";
    return false;
}

bool IsTerminalDevice(const std::string& path, std::string& reason) {
    const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            return true; // a port, in use or not permitted
        reason = (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                     ? path + " does not exist"
                     : path + " cannot be opened: " + SystemErrorText(error);
        return false;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    const BOOL port = ::GetCommState(handle, &dcb);
    ::CloseHandle(handle);
    if (!port)
        reason = path + " is not a serial port";
    return port != FALSE;
}

std::string DescribeUnopenablePort(int port) {
    const std::string name = "COM" + std::to_string(port);
    const std::string path = ResolveComPortPath(name.c_str()).GetString();
    if (path.empty())
        return "cannot open " + name + ": it leads to no device";
    const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
        return "cannot open " + name + " (" + path + "): it opens now; it was in use a moment ago";
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return "cannot open " + name +
               ": there is no such port on this machine (the Device "
               "Manager lists them under Ports (COM & LPT))";
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
        return "cannot open " + name + " (" + path + "): in use, or no permission to open it";
    return "cannot open " + name + " (" + path + "): " + SystemErrorText(error);
}

bool ClaimComPort(int, const std::string&, const std::string&, std::string& message,
                  bool& refused) {
    refused = false;
    message = "there is no port folder on Windows: the system gives the COM names";
    return false;
}

void ReleaseComPort(int, const std::string&) {}

std::vector<ComPortClaim> ListComPortClaims() {
    return {};
}

} // namespace lcwin
