// Which codes mean that a serial line is gone, for every caller of the layer (CSerial, the
// drivers, the SP200 port thread), and the test seam of the Windows port calls.

#include "platform/internal/Comm.h"

#include <map>
#include <mutex>

namespace lcwin {

namespace {
// Codes without a name in the layer's own table of Windows codes.
constexpr DWORD kNotReady = 21;       // ERROR_NOT_READY
constexpr DWORD kDeviceNotExist = 55; // ERROR_DEV_NOT_EXIST
constexpr DWORD kBadCommand = ERROR_BAD_COMMAND;
constexpr DWORD kGenFailure = ERROR_GEN_FAILURE;

struct Seam {
    std::mutex lock;
    std::map<HANDLE, DWORD> faults;
    std::map<HANDLE, bool> heldCancels;
};

Seam& TheSeam() {
    static auto* seam = new Seam;
    return *seam;
}
} // namespace

bool LineGone(DWORD code) {
    switch (code) {
    case ERROR_DEVICE_NOT_CONNECTED: // the system's own code for a removed device
    case kNotReady:                  // Wine, and adapters' drivers after a surprise removal
    case kBadCommand:                // a driver that no longer knows the device's requests
    case kGenFailure:                // a USB request the removed device never answered
    case kDeviceNotExist:            // the device object is gone
    case ERROR_OPERATION_ABORTED:    // the system ended the request (no cancel of the caller's)
    case ERROR_INVALID_HANDLE:       // the handle closed under the caller
        return true;
    default:
        return false;
    }
}

void SetPortFaultForTest(HANDLE port, DWORD code) {
    Seam& seam = TheSeam();
    std::lock_guard<std::mutex> lock(seam.lock);
    if (code == 0)
        seam.faults.erase(port);
    else
        seam.faults[port] = code;
}

DWORD PortFaultForTest(HANDLE port) {
    Seam& seam = TheSeam();
    std::lock_guard<std::mutex> lock(seam.lock);
    const auto it = seam.faults.find(port);
    return it == seam.faults.end() ? 0 : it->second;
}

void HoldCancelsForTest(HANDLE port, bool hold) {
    Seam& seam = TheSeam();
    std::lock_guard<std::mutex> lock(seam.lock);
    if (hold)
        seam.heldCancels[port] = true;
    else
        seam.heldCancels.erase(port);
}

bool CancelsHeldForTest(HANDLE port) {
    Seam& seam = TheSeam();
    std::lock_guard<std::mutex> lock(seam.lock);
    return seam.heldCancels.count(port) != 0;
}

#if !defined(_WIN32)
BOOL CancelIoEx(HANDLE file, OVERLAPPED* /*record*/) {
    // The layer's operations on Linux belong to the thread that started them, which is the one
    // that cancels its own record.
    return CancelIo(file);
}
#endif

} // namespace lcwin
