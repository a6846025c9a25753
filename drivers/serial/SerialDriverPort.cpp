#include "drivers/serial/internal/SerialDriverPort.h"

#include "drivers/serial/internal/SerialPortSteps.h"
#include "lightcontrol/internal/PortName.h"

namespace lightcontrol {

int ConnectDriverPort(CSerial& port, const CLightControlInfo& info, CSerial::EBaudrate lineBaud,
                      int& portIndex, int& baudRate, int& connected) {
    const int number = PortNumberFromText(info.m_strConnectionPort);
    if (number < 1)
        return 0;
    const lcwin::CString name = ComPortName(number, PortNameForm::LongFromTen);
    if (ReopenSerial8N1(port, name.GetString(), lineBaud) != 0) {
        connected = 0;
        return 0;
    }
    portIndex = number;
    baudRate = info.m_nBaudRate;
    connected = 1;
    return 1;
}

void DisconnectDriverPort(CSerial& port, int& connected) {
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
