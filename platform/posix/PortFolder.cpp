#include "platform/SerialPorts.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lcwin {

namespace {

constexpr char kPortFolderVariable[] = "LIGHTCONTROL_PORT_DIR";

// getenv and setenv of the one variable never overlap in the layer.
std::mutex& FolderMutex() {
    static std::mutex* mutex = new std::mutex; // outlives every static destructor
    return *mutex;
}

std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

} // namespace

std::string ComPortFolder() {
    std::lock_guard<std::mutex> lock(FolderMutex());
    const char* dir = std::getenv(kPortFolderVariable);
    return dir ? dir : "";
}

bool SetComPortFolder(const std::string& folder) {
    if (!folder.empty() && folder[0] != '/')
        return false;
    std::lock_guard<std::mutex> lock(FolderMutex());
    if (folder.empty())
        return ::unsetenv(kPortFolderVariable) == 0;
    return ::setenv(kPortFolderVariable, folder.c_str(), 1) == 0;
}

bool MapComPort(int port, const std::string& device, std::string& message) {
    const std::string dir = ComPortFolder();
    if (dir.empty() || dir[0] != '/') {
        message = "LIGHTCONTROL_PORT_DIR is not set to an absolute folder; the COM port map "
                  "lives there (for instance: export LIGHTCONTROL_PORT_DIR=$HOME/.lightcontrol/"
                  "ports, in the environment of every program that uses the library)";
        return false;
    }
    if (port < 1) {
        message = "COM port numbers start at 1";
        return false;
    }
    const std::string name = "COM" + std::to_string(port);
    const fs::path entry = fs::path(dir) / name;
    std::error_code ec;
    if (device.empty()) {
        if (::unlink(entry.c_str()) < 0 && errno != ENOENT) {
            message = "cannot remove " + entry.string() + ": " + ErrnoText(errno);
            return false;
        }
        message = name + " is no longer mapped";
        return true;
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
        message = "cannot create " + dir + ": " + ec.message();
        return false;
    }
    // A new link under a name of this process's own, renamed over the old entry: COMn is never
    // missing for a program that opens it meanwhile.
    const fs::path fresh = fs::path(dir) / ("." + name + ".new." + std::to_string(::getpid()));
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) < 0) {
        message = "cannot create " + entry.string() + ": " + ErrnoText(errno);
        return false;
    }
    if (::rename(fresh.c_str(), entry.c_str()) < 0) {
        const int error = errno;
        ::unlink(fresh.c_str());
        message = "cannot create " + entry.string() + ": " + ErrnoText(error);
        return false;
    }
    message = name + " -> " + target.string() + " (" + entry.string() + ")";
    return true;
}

} // namespace lcwin
