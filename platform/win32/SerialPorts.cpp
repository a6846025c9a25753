// The serial ports of a Windows machine: the system's COM ports, as its DOS device names list
// them, and under Wine also the prefix's dosdevices links (comN -> a Linux device), which that
// list leaves out unless Wine found the device at start-up. The COM numbers are the system's own,
// so there is no port folder to map them in and no claim.
#include "platform/SerialPorts.h"

#include "platform/PortMap.h"
#include "platform/internal/ErrorText.h"
#include "platform/internal/PortMapTable.h"
#include "platform/win32/Compat.h"
#include "platform/win32/WindowsHeaders.h"

#include <algorithm>
#include <cstdlib>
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

// Under Wine the prefix's dosdevices folder (reached through drive Z:, the Linux root) holds a
// link comN -> Linux device for every COM port; the system's DOS device list names only those
// that Wine found at start-up. Empty when not under Wine or when the folder is not known.
std::string WineDosDevicesFolder() {
    if (!win32::RunningUnderWine())
        return std::string();
    const char* prefix = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    std::string folder;
    if (prefix && prefix[0] == '/')
        folder = prefix;
    else if (home && home[0] == '/')
        folder = std::string(home) + "/.wine";
    else
        return std::string();
    folder += "/dosdevices";
    return folder;
}

std::string DosPathOf(const std::string& linuxPath) {
    std::string path = "Z:" + linuxPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The COM numbers of the dosdevices links, each with the link's Linux path.
std::vector<std::pair<int, std::string>> WineComLinks() {
    std::vector<std::pair<int, std::string>> links;
    const std::string folder = WineDosDevicesFolder();
    if (folder.empty())
        return links;
    WIN32_FIND_DATAA found{};
    const HANDLE search = ::FindFirstFileA((DosPathOf(folder) + "\\com*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return links;
    do {
        const int port = ComPortNumber(found.cFileName);
        if (port > 0)
            links.emplace_back(port, folder + "/" + found.cFileName);
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return links;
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
    for (const auto& [port, link] : WineComLinks()) {
        auto known = std::find_if(found.begin(), found.end(),
                                  [&](const auto& entry) { return entry.first == port; });
        if (known != found.end()) {
            known->second.description += " (Wine: " + link + ")";
            continue;
        }
        SerialDevice dev;
        dev.path = "\\\\.\\COM" + std::to_string(port);
        dev.kind = "other";
        dev.description = "Wine dosdevices link " + link;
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

bool MapComPort(int port, const std::string&, std::string& message) {
    const std::string folder = WineDosDevicesFolder();
    if (!folder.empty())
        message = "under Wine COM" + std::to_string(port) + " is the link " + folder + "/com" +
                  std::to_string(port) + ": make it on the Linux side (ln -sfn DEVICE " + folder +
                  "/com" + std::to_string(port) + ")";
    else
        message = "COM port numbers on Windows are the system's: change one in the Device "
                  "Manager (Ports (COM & LPT), the port's Properties, Port Settings, Advanced)";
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
