#include "tools/lightctl/Ports.h"

#include "platform/PortMap.h"
#include "platform/internal/Comm.h"
#include "platform/internal/Kernel.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace lightctl {

namespace {

std::string ReadLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Walks up from the tty's device folder to the USB device that carries idVendor.
void FillUsb(const fs::path& deviceDir, SerialDevice& dev) {
    std::error_code ec;
    fs::path dir = fs::canonical(deviceDir, ec);
    if (ec)
        return;
    for (int depth = 0; depth < 8 && !dir.empty() && dir != dir.root_path(); ++depth) {
        if (fs::exists(dir / "idVendor", ec)) {
            dev.vendor = ReadLine(dir / "idVendor");
            dev.product = ReadLine(dir / "idProduct");
            dev.serial = ReadLine(dir / "serial");
            const std::string maker = ReadLine(dir / "manufacturer");
            const std::string name = ReadLine(dir / "product");
            dev.description = maker.empty() ? name : name.empty() ? maker : maker + " " + name;
            return;
        }
        dir = dir.parent_path();
    }
}

} // namespace

std::vector<SerialDevice> ListSerialDevices(const std::string& sysRoot,
                                            const std::string& devRoot) {
    std::vector<SerialDevice> devices;
    std::error_code ec;
    const fs::path ttyClass = fs::path(sysRoot) / "class" / "tty";
    for (const fs::directory_entry& entry : fs::directory_iterator(ttyClass, ec)) {
        const std::string name = entry.path().filename().string();
        const fs::path deviceDir = entry.path() / "device";
        // Virtual consoles and the like have no device behind them.
        if (!fs::exists(deviceDir, ec))
            continue;
        SerialDevice dev;
        dev.path = (fs::path(devRoot) / name).string();
        if (StartsWith(name, "ttyUSB"))
            dev.kind = "usb";
        else if (StartsWith(name, "ttyACM"))
            dev.kind = "acm";
        else if (StartsWith(name, "ttyS") || StartsWith(name, "ttyAMA"))
            dev.kind = "uart";
        else
            dev.kind = "other";
        FillUsb(deviceDir, dev);
        devices.push_back(dev);
    }
    const fs::path byId = fs::path(devRoot) / "serial" / "by-id";
    for (const fs::directory_entry& entry : fs::directory_iterator(byId, ec)) {
        const fs::path target = fs::canonical(entry.path(), ec);
        if (ec)
            continue;
        for (SerialDevice& dev : devices)
            if (dev.path == target.string())
                dev.byId.push_back(entry.path().string());
    }
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice& a, const SerialDevice& b) { return a.path < b.path; });
    return devices;
}

std::vector<int> ComPortsReaching(const std::string& devicePath, int maxPort) {
    std::vector<int> ports;
    std::error_code ec;
    const fs::path want = fs::weakly_canonical(devicePath, ec);
    for (int port = 1; port <= maxPort; ++port) {
        const std::string name = "COM" + std::to_string(port);
        const std::string path = lcwin::ResolveComPortPath(name.c_str()).GetString();
        if (path.empty())
            continue;
        std::error_code ec2;
        const fs::path got = fs::weakly_canonical(path, ec2);
        if (!ec && !ec2 && got == want && fs::exists(got, ec2))
            ports.push_back(port);
    }
    return ports;
}

bool MapComPort(int port, const std::string& device, std::string& message) {
    const char* dir = std::getenv("LIGHTCONTROL_PORT_DIR");
    if (!dir || !*dir || dir[0] != '/') {
        message = "LIGHTCONTROL_PORT_DIR is not set to an absolute folder; the COM port map "
                  "lives there (for instance: export LIGHTCONTROL_PORT_DIR=$HOME/.lightcontrol/"
                  "ports, in the environment of every program that uses the library)";
        return false;
    }
    if (port < 1) {
        message = "COM port numbers start at 1";
        return false;
    }
    std::error_code ec;
    const fs::path entry = fs::path(dir) / ("COM" + std::to_string(port));
    if (device.empty()) {
        fs::remove(entry, ec);
        message = ec ? "cannot remove " + entry.string() + ": " + ec.message()
                     : "COM" + std::to_string(port) + " is no longer mapped";
        return !ec;
    }
    // Keep the name as given (a /dev/serial/by-id name stays valid when the adapter moves).
    const fs::path target = fs::absolute(device, ec);
    std::string reason;
    if (ec || !IsTerminalDevice(target.string(), reason)) {
        message = reason.empty() ? device + " is not a terminal" : reason;
        return false;
    }
    fs::create_directories(dir, ec);
    if (ec) {
        message = std::string("cannot create ") + dir + ": " + ec.message();
        return false;
    }
    if (fs::is_symlink(fs::symlink_status(entry, ec)) || fs::exists(entry, ec))
        fs::remove(entry, ec);
    fs::create_symlink(target, entry, ec);
    if (ec) {
        message = "cannot create " + entry.string() + ": " + ec.message();
        return false;
    }
    message = "COM" + std::to_string(port) + " -> " + target.string() + " (" + entry.string() + ")";
    return true;
}

namespace {

std::string PortFolder() {
    const char* dir = std::getenv("LIGHTCONTROL_PORT_DIR");
    return dir && dir[0] == '/' ? dir : "";
}

std::string KindOf(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    switch (st.type()) {
    case fs::file_type::regular:
        return "a regular file";
    case fs::file_type::directory:
        return "a folder";
    case fs::file_type::character:
        return "a character device";
    case fs::file_type::block:
        return "a block device";
    case fs::file_type::fifo:
        return "a pipe";
    case fs::file_type::socket:
        return "a socket";
    default:
        return "not a device";
    }
}

fs::path OwnerNote(const std::string& folder, int port) {
    return fs::path(folder) / (".COM" + std::to_string(port) + ".owner");
}

long ThisProcess() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self", ec);
    return ec ? 0 : std::strtol(self.filename().c_str(), nullptr, 10);
}

// The process noted as serving COMn, if it still runs: its number and what it is.
bool LiveOwner(const std::string& folder, int port, long& pid, std::string& what) {
    std::ifstream in(OwnerNote(folder, port));
    std::string line;
    if (!std::getline(in, line))
        return false;
    pid = std::strtol(line.c_str(), nullptr, 10);
    std::getline(in, what);
    std::error_code ec;
    return pid > 0 && fs::exists("/proc/" + std::to_string(pid), ec);
}

} // namespace

bool IsTerminalDevice(const std::string& path, std::string& reason) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        reason = path + " does not exist";
        return false;
    }
    if (!fs::is_character_file(path, ec)) {
        reason = path + " is not a terminal (" + KindOf(path) + ")";
        return false;
    }
    // The layer opens terminals only; its refusal tells a terminal from other devices.
    lcwin::HANDLE handle = lcwin::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != LCW_INVALID_HANDLE_VALUE && handle != nullptr) {
        lcwin::CloseHandle(handle);
        return true;
    }
    if (lcwin::GetLastError() == ERROR_NOT_SUPPORTED) {
        reason = path + " is not a terminal (a character device of another kind)";
        return false;
    }
    return true;
}

std::string DescribeUnopenablePort(int port) {
    const std::string name = "COM" + std::to_string(port);
    const std::string path = lcwin::ResolveComPortPath(name.c_str()).GetString();
    std::error_code ec;
    if (path.empty())
        return "cannot open " + name +
               ": it leads to no device (LIGHTCONTROL_PORT_DIR must be an absolute folder)";
    const fs::file_status link = fs::symlink_status(path, ec);
    if (fs::is_symlink(link) && !fs::exists(path, ec)) {
        const fs::path target = fs::read_symlink(path, ec);
        return "cannot open " + name + ": " + path + " is a stale link to " + target.string() +
               ", which no longer exists (an emulator or adapter that is gone); remove it with "
               "'lightctl ports --unmap " +
               std::to_string(port) + "' or map it anew";
    }
    if (!fs::exists(path, ec))
        return "cannot open " + name + ": tried " + path +
               ", which does not exist; map it to your adapter with 'lightctl ports --map " +
               std::to_string(port) + " /dev/serial/by-id/...' (with LIGHTCONTROL_PORT_DIR set)";
    std::string reason;
    if (!IsTerminalDevice(path, reason))
        return "cannot open " + name + ": " + reason;
    return "cannot open " + name + " (" + path + "): in use, or no permission to open it";
}

bool ClaimComPort(int port, const std::string& device, const std::string& what,
                  std::string& message, bool& refused) {
    refused = false;
    const std::string folder = PortFolder();
    long pid = 0;
    std::string owner;
    if (!folder.empty() && LiveOwner(folder, port, pid, owner) && pid != ThisProcess()) {
        std::error_code ec;
        if (fs::exists(fs::path(folder) / ("COM" + std::to_string(port)), ec)) {
            refused = true;
            message = "COM" + std::to_string(port) + " is already served by process " +
                      std::to_string(pid) + (owner.empty() ? "" : " (" + owner + ")") +
                      "; stop it or choose another --port";
            return false;
        }
    }
    if (!MapComPort(port, device, message))
        return false;
    std::ofstream note(OwnerNote(folder, port), std::ios::trunc);
    note << ThisProcess() << "\n" << what << "\n";
    return true;
}

void ReleaseComPort(int port, const std::string& device) {
    const std::string folder = PortFolder();
    if (folder.empty())
        return;
    std::error_code ec;
    const fs::path entry = fs::path(folder) / ("COM" + std::to_string(port));
    if (fs::is_symlink(fs::symlink_status(entry, ec)) &&
        fs::read_symlink(entry, ec) == fs::absolute(device, ec))
        fs::remove(entry, ec);
    std::ifstream in(OwnerNote(folder, port));
    std::string line;
    if (std::getline(in, line) && std::strtol(line.c_str(), nullptr, 10) == ThisProcess()) {
        in.close();
        fs::remove(OwnerNote(folder, port), ec);
    }
}

} // namespace lightctl
