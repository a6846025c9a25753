#include "drivers/common/internal/SerialDriverPort.h"

#include "lightcontrol/internal/PortName.h"
#include "platform/internal/Comm.h"

#include <cstring>

namespace lightcontrol {

namespace {
// Two byte times of 10 bits, in milliseconds times the bit rate.
constexpr long kTwoByteTimesMsBaud = 2 * 10 * 1000;
constexpr long kSlowestBaud = 110;
} // namespace

lcwin::DWORD FrameWriteMultiplierMs(long baud) {
    if (baud < 1)
        baud = kSlowestBaud;
    return static_cast<lcwin::DWORD>(kTwoByteTimesMsBaud / baud);
}

void SetFrameWriteTimeouts(lcwin::COMMTIMEOUTS& timeouts, long baud) {
    timeouts.WriteTotalTimeoutMultiplier = FrameWriteMultiplierMs(baud);
    timeouts.WriteTotalTimeoutConstant = kFrameWriteConstantMs;
}

long BoundFrameWrites(lcwin::HANDLE port) {
    lcwin::DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof(lcwin::DCB);
    if (!lcwin::GetCommState(port, &dcb))
        return static_cast<long>(lcwin::GetLastError());
    lcwin::COMMTIMEOUTS timeouts;
    std::memset(&timeouts, 0, sizeof timeouts);
    if (!lcwin::GetCommTimeouts(port, &timeouts))
        return static_cast<long>(lcwin::GetLastError());
    // A rate beyond long's range is no line; it counts as the slowest.
    const long baud = dcb.BaudRate > 0x7FFFFFFFu ? 0 : static_cast<long>(dcb.BaudRate);
    SetFrameWriteTimeouts(timeouts, baud);
    if (!lcwin::SetCommTimeouts(port, &timeouts))
        return static_cast<long>(lcwin::GetLastError());
    return 0;
}

long FinishFrameWrite(lcwin::HANDLE /*port*/, long error, lcwin::DWORD written, std::size_t size) {
    if (error != 0)
        return error;
    if (written >= size)
        return 0;
    // The port's write time-out ended the write before the line took it. Nothing is purged: the
    // output queue holds frames already reported written, and the layer never leaves a frame cut
    // (its writes are whole or nothing, platform/internal/Comm.h).
    return static_cast<long>(ERROR_TIMEOUT);
}

bool PortGone(long code) {
    return code > 0 && lcwin::LineGone(static_cast<lcwin::DWORD>(code));
}

long WriteFrame(CSerial& port, const void* data, std::size_t size) {
    unsigned long written = 0;
    const long error = port.Write(data, size, &written, nullptr, INFINITE);
    return FinishFrameWrite(port.GetCommHandle(), error, static_cast<lcwin::DWORD>(written), size);
}

long ReopenSerial8N1(CSerial& port, const char* device, CSerial::EBaudrate baud) {
    if (port.IsOpen())
        port.Close();
    const long error = port.Open(device, 0, 0, true);
    if (error != 0)
        return error;
    port.Setup(baud, CSerial::EData8, CSerial::EParityNone, CSerial::EStopBitsOne);
    port.SetupHandshaking(CSerial::EHandshakeNone);
    const long bound = BoundFrameWrites(port.GetCommHandle());
    if (bound != 0) {
        // Writes without their limit could block for ever: no connection without it.
        port.Close();
        return bound;
    }
    return 0;
}

long ReopenNumberedPort(CSerial& port, int number, CSerial::EBaudrate baud) {
    const lcwin::CString name = ComPortName(number, PortNameForm::LongFromTen);
    return ReopenSerial8N1(port, name.GetString(), baud);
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
