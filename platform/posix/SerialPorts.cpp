/*
 * Lists serial devices, finds the COM names that lead to one, and explains why a port cannot be
 * opened. The listing grows in one vector: hardware ttys from udev first, then pseudo-terminals
 * reached by a COM name, then the by-id links attached to both, and last a sort by path. COM names
 * are looked up through ResolveComPortPath, so the port folder and the map apply here too. Checks
 * on a single path ask the file system first and open the device only if that leaves the question
 * unsettled.
 */
#include "platform/SerialPorts.h"

#include "platform/PortMap.h"
#include "platform/internal/Comm.h"
#include "platform/internal/Kernel.h"

#include <libudev.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace lcwin {

namespace {

// One deleter with an overload per libudev type, so that UdevPtr drops the right kind of reference
// on every early return.
struct UdevFree {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T> using UdevPtr = std::unique_ptr<T, UdevFree>;

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// libudev returns null for an attribute the device lacks; the text belongs to the device record,
// so it is copied out here.
std::string Attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    return value ? value : "";
}

// The USB device a tty hangs off (an adapter, or a controller's own USB port): its ids, serial
// number and texts. Returns false for a tty that is not on USB.
bool FillUsb(udev_device* tty, SerialDevice& dev) {
    // Owned by the tty's record; not to be unreferenced.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    if (!usb)
        return false;
    dev.vendor = Attribute(usb, "idVendor");
    dev.product = Attribute(usb, "idProduct");
    dev.serial = Attribute(usb, "serial");
    const std::string maker = Attribute(usb, "manufacturer");
    const std::string name = Attribute(usb, "product");
    // The space goes in only when both texts are present, so a lone maker or name stands without
    // padding.
    dev.description = maker.empty() ? name : name.empty() ? maker : maker + " " + name;
    return true;
}

// The ttys of the device database that have hardware behind them.
void AddDatabaseDevices(std::vector<SerialDevice>& devices) {
    UdevPtr<udev> context(udev_new());
    if (!context)
        return;
    UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
    // A failed setup or scan leaves the list as it was and passes no error on.
    if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumeration.get()) < 0)
        return;
    udev_list_entry* entry = nullptr;
    // The entries belong to the enumeration, which must therefore outlive this loop; the name of
    // each is a syspath.
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
        UdevPtr<udev_device> tty(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        // A device can vanish between the scan and this lookup.
        if (!tty)
            continue;
        // Virtual consoles, ptmx and the like have no parent device.
        const char* node = udev_device_get_devnode(tty.get());
        if (!node || !udev_device_get_parent(tty.get()))
            continue;
        SerialDevice dev;
        dev.path = node;
        const std::string name = udev_device_get_sysname(tty.get());
        // The USB parent is tested before the name. On USB, ttyACM0 becomes "acm" and ttyUSB0
        // "usb"; off USB, ttyS0 becomes "uart".
        if (FillUsb(tty.get(), dev))
            dev.kind = StartsWith(name, "ttyACM") ? "acm" : "usb";
        else if (StartsWith(name, "ttyS") || StartsWith(name, "ttyAMA"))
            dev.kind = "uart";
        else
            dev.kind = "other";
        devices.push_back(dev);
    }
}

// Pseudo-terminals are not in the database; those a COM name reaches (an emulator's) are listed.
void AddReachedPseudoTerminals(std::vector<SerialDevice>& devices, int maxPort) {
    for (int port = 1; port <= maxPort; ++port) {
        const std::string name = "COM" + std::to_string(port);
        const std::string path = ResolveComPortPath(name.c_str()).GetString();
        if (path.empty())
            continue;
        std::error_code ec;
        const fs::path target = fs::canonical(path, ec);
        // The path was followed through its links, so a COM link is judged by its final target; a
        // dangling one has already set ec.
        if (ec || !StartsWith(target.string(), "/dev/pts/") || !fs::is_character_file(target, ec))
            continue;
        // Several COM names may lead to the same pseudo-terminal, which is listed once.
        const bool listed = std::any_of(devices.begin(), devices.end(), [&](const SerialDevice& d) {
            return d.path == target.string();
        });
        if (listed)
            continue;
        SerialDevice dev;
        dev.path = target.string();
        dev.kind = "pty";
        dev.description = "pseudo-terminal";
        devices.push_back(dev);
    }
}

void AddByIdNames(std::vector<SerialDevice>& devices) {
    std::error_code ec;
    // With an error code passed, a missing folder yields an empty loop instead of an exception.
    for (const fs::directory_entry& entry : fs::directory_iterator("/dev/serial/by-id", ec)) {
        std::error_code ec2;
        const fs::path target = fs::canonical(entry.path(), ec2);
        if (ec2)
            continue;
        for (SerialDevice& dev : devices) {
            std::error_code ec3;
            // Compares the files themselves rather than their spelling, so a device path that is
            // itself a link still matches. One device may collect several names.
            if (fs::equivalent(dev.path, target, ec3) && !ec3)
                dev.byId.push_back(entry.path().string());
        }
    }
    // Directory order is unspecified; sorting keeps the listing stable between runs.
    for (SerialDevice& dev : devices)
        std::sort(dev.byId.begin(), dev.byId.end());
}

// Follows links, so a link is described by its target. A missing file or a failed query ends in
// the default text.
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

} // namespace

std::vector<SerialDevice> ListSerialDevices() {
    std::vector<SerialDevice> devices;
    AddDatabaseDevices(devices);
    AddReachedPseudoTerminals(devices, 256);
    // Runs after both steps that add devices, since it only attaches names to entries already
    // present.
    AddByIdNames(devices);
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice& a, const SerialDevice& b) { return a.path < b.path; });
    return devices;
}

std::vector<int> ComPortsReaching(const std::string& devicePath, int maxPort) {
    std::vector<int> ports;
    std::error_code ec;
    // Accepts a path whose last parts do not exist, which is why the match below also asks for
    // existence.
    const fs::path want = fs::weakly_canonical(devicePath, ec);
    if (ec)
        return ports;
    for (int port = 1; port <= maxPort; ++port) {
        const std::string name = "COM" + std::to_string(port);
        const std::string path = ResolveComPortPath(name.c_str()).GetString();
        if (path.empty())
            continue;
        std::error_code ec2;
        const fs::path got = fs::weakly_canonical(path, ec2);
        if (!ec2 && got == want && fs::exists(got, ec2))
            ports.push_back(port);
    }
    return ports;
}

// False means that the path is missing or proven to be something else, with the reason filled.
// True also covers a terminal that could not be opened just now, for instance because it is busy
// or permission is lacking.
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
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle != LCW_INVALID_HANDLE_VALUE && handle != nullptr) {
        CloseHandle(handle);
        return true;
    }
    // Read directly after the failed open, before another call can replace the error. Only this
    // code proves a different kind of device.
    if (GetLastError() == ERROR_NOT_SUPPORTED) {
        reason = path + " is not a terminal (a character device of another kind)";
        return false;
    }
    return true;
}

std::string DescribeUnopenablePort(int port) {
    const std::string name = "COM" + std::to_string(port);
    const std::string path = ResolveComPortPath(name.c_str()).GetString();
    std::error_code ec;
    if (path.empty())
        return "cannot open " + name +
               ": it leads to no device (LIGHTCONTROL_PORT_DIR must be an absolute folder)";
    const fs::file_status link = fs::symlink_status(path, ec);
    // symlink_status looks at the link itself while exists follows it, so the pair singles out a
    // link whose target is gone. It must precede the plain existence test, which would also be
    // true for such a link and give the wrong advice.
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
    // What remains once the path exists and has not been shown to be something other than a
    // terminal.
    return "cannot open " + name + " (" + path + "): in use, or no permission to open it";
}

} // namespace lcwin
