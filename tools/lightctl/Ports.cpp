/*
 * Writes a listing of serial devices and COM names straight to the caller's stream. PrintPorts
 * asks the platform layer for devices, then claims, then the port folder, and hands each device to
 * PrintDevice, which looks up the COM numbers that reach its path. Nothing is kept between calls.
 */
#include "tools/lightctl/Ports.h"

#include "platform/SerialPorts.h"

#include <string>

namespace lightctl {

namespace {

void PrintDevice(std::FILE* out, const lcwin::SerialDevice& dev) {
    std::fprintf(out, "%s  %s", dev.path.c_str(), dev.kind.c_str());
    // The product is printed only together with a vendor.
    if (!dev.vendor.empty())
        std::fprintf(out, "  %s:%s", dev.vendor.c_str(), dev.product.c_str());
    if (!dev.serial.empty())
        std::fprintf(out, "  serial %s", dev.serial.c_str());
    if (!dev.description.empty())
        std::fprintf(out, "  \"%s\"", dev.description.c_str());
    std::fprintf(out, "\n");
    for (const auto& id : dev.byId)
        std::fprintf(out, "    %s\n", id.c_str());
    // Each name brings its own leading space, so ports 1 and 5 give "reached as: COM1 COM5".
    std::string names;
    for (int port : lcwin::ComPortsReaching(dev.path))
        names += " COM" + std::to_string(port);
    std::fprintf(out, "    reached as:%s\n", names.empty() ? " (no COM name)" : names.c_str());
}

} // namespace

void PrintPorts(std::FILE* out) {
    const auto devices = lcwin::ListSerialDevices();
    if (devices.empty())
        std::fprintf(out, "no serial devices found\n");
    for (const auto& dev : devices)
        PrintDevice(out, dev);
    const auto claims = lcwin::ListComPortClaims();
    if (!claims.empty())
        std::fprintf(out, "COM names served by emulators:\n");
    for (const auto& claim : claims) {
        std::fprintf(out, "    COM%d  process %ld", claim.port, claim.process);
        if (!claim.what.empty())
            std::fprintf(out, " (%s)", claim.what.c_str());
        if (!claim.device.empty())
            std::fprintf(out, " on %s", claim.device.c_str());
        std::fprintf(out, "\n");
    }
    // An empty folder means the default mapping applies, where COM3 is /dev/ttyS2.
    const std::string dir = lcwin::ComPortFolder();
    if (!dir.empty())
        std::fprintf(out, "COM names are read from %s (LIGHTCONTROL_PORT_DIR)\n", dir.c_str());
    else
        std::fprintf(out, "COMn is /dev/ttyS<n-1>; set LIGHTCONTROL_PORT_DIR and use 'lightctl "
                          "ports --map N DEVICE' to choose other devices\n");
}

} // namespace lightctl
