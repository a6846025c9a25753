/*
 * Holds the port steps that serial drivers share. Connecting runs from the port number in the
 * record through the device name to an open port configured as 8N1, and the caller's index, rate
 * and flag are updated by reference.
 */
#include "drivers/serial/internal/SerialDriverPort.h"

#include "lightcontrol/internal/PortName.h"

namespace lightcontrol {

long ReopenSerial8N1(CSerial& port, const char* device, CSerial::EBaudrate baud) {
    if (port.IsOpen())
        port.Close();
    // Must precede the two setup calls, which configure the port opened here.
    const long error = port.Open(device, 0, 0, true);
    if (error != 0)
        return error;
    port.Setup(baud, CSerial::EData8, CSerial::EParityNone, CSerial::EStopBitsOne);
    port.SetupHandshaking(CSerial::EHandshakeNone);
    return 0;
}

bool WriteSerialFrame(CSerial& port, const char* data, std::size_t size) {
    // Write returns 0 on success, hence the comparison; INFINITE sets no time limit on the wait.
    return port.Write(static_cast<const void*>(data), size, nullptr, nullptr, INFINITE) == 0;
}

long OpenDriverPort(CSerial& port, int number, const CLightControlInfo& info,
                    CSerial::EBaudrate lineBaud, int& portIndex, int& baudRate, int& connected) {
    const lcwin::CString name = ComPortName(number, PortNameForm::LongFromTen);
    const long error = ReopenSerial8N1(port, name.GetString(), lineBaud);
    if (error != 0) {
        // The reopen has already closed any earlier port, so the old flag no longer holds.
        connected = 0;
        return error;
    }
    portIndex = number;
    // Reports the record's rate, which may differ from the lineBaud the port runs at.
    baudRate = info.m_nBaudRate;
    connected = 1;
    return 0;
}

int ConnectDriverPort(CSerial& port, const CLightControlInfo& info, CSerial::EBaudrate lineBaud,
                      int& portIndex, int& baudRate, int& connected) {
    const int number = PortNumberFromText(info.m_strConnectionPort);
    // Leaves the port and the flag untouched, unlike a failed open.
    if (number < 1)
        return 0;
    return OpenDriverPort(port, number, info, lineBaud, portIndex, baudRate, connected) == 0 ? 1
                                                                                             : 0;
}

void DisconnectDriverPort(CSerial& port, int& connected) {
    // Makes a repeated call harmless, such as a destructor running after Disconnect.
    if (!connected)
        return;
    connected = 0;
    port.Close();
}

int ReportStored(int connected, int stored, int& out) {
    if (!connected)
        return 0;
    out = stored;
    return 1;
}

int ReportStored(int connected, int stored, double& out) {
    if (!connected)
        return 0;
    out = stored;
    return 1;
}

} // namespace lightcontrol
