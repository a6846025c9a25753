#include "tools/lightctl/Ports.h"

#include "platform/PortMap.h"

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
    if (ec || !fs::exists(target, ec) || !fs::is_character_file(target, ec)) {
        message = device + " is not a character device";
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

} // namespace lightctl
