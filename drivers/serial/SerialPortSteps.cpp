/*
 * Reopens a serial line and writes frames through CSerial, whose calls report success as 0.
 */
#include "drivers/serial/internal/SerialPortSteps.h"

namespace lightcontrol {

long ReopenSerial8N1(CSerial& port, const char* device, CSerial::EBaudrate baud) {
    if (port.IsOpen())
        port.Close();
    const long error = port.Open(device, 0, 0, true);
    // Any earlier connection is already closed here, so a failed open leaves the caller without
    // one.
    if (error != 0)
        return error;
    port.Setup(baud, CSerial::EData8, CSerial::EParityNone, CSerial::EStopBitsOne);
    port.SetupHandshaking(CSerial::EHandshakeNone);
    return 0;
}

bool WriteSerialFrame(CSerial& port, const char* data, std::size_t size) {
    return port.Write(static_cast<const void*>(data), size, nullptr, nullptr, lcwin::INFINITE) == 0;
}

} // namespace lightcontrol
