#pragma once

// The port steps shared by the serial drivers that are their own port (their CSerial base):
// opening and setting up the line, writing a whole frame, the Connect and Disconnect steps, the
// channel-by-channel switching with a pause, and the read-back of values kept in plain fields.

#include "drivers/common/internal/TextFrame.h"
#include "lightcontrol/CLightControlInfo.h"
#include "platform/internal/Kernel.h"
#include "serial/CSerial.h"

#include <cstddef>

#include <string>

namespace lightcontrol {

// Closes the port if it is open, opens the device for overlapped I/O with the platform's queue
// sizes and, when that worked, sets the bit rate with 8 data bits, no parity, one stop bit and no
// handshaking. Returns the error code of the open (0 = open). The results of the two line-setting
// calls are not examined: the drivers do not detect settings the device refuses.
long ReopenSerial8N1(CSerial& port, const char* device, CSerial::EBaudrate baud);

// Writes the whole frame and waits without limit until it is written; true when it was.
bool WriteSerialFrame(CSerial& port, const char* data, std::size_t size);
inline bool WriteSerialFrame(CSerial& port, const std::string& frame) {
    return WriteSerialFrame(port, frame.data(), frame.size());
}
template <std::size_t N> bool WriteSerialFrame(CSerial& port, const TextFrame<N>& frame) {
    return WriteSerialFrame(port, frame.data(), frame.size());
}

// The open part of a serial driver's Connect for a port number already read from the record
// (1 or above): reopens the port named after the number ("COM%d", or "\\\\.\\\\COM%d" from 10
// on) at the line bit rate with ReopenSerial8N1 (failure: connected = 0, the open's error code is
// returned); then stores the port number, the record's bit rate (a reported value only) and
// connected = 1, and returns 0.
long OpenDriverPort(CSerial& port, int number, const CLightControlInfo& info,
                    CSerial::EBaudrate lineBaud, int& portIndex, int& baudRate, int& connected);

// A serial driver's Connect after it has stored the record: reads the port number from the
// record's port text (below 1: returns 0 and changes nothing), then OpenDriverPort; returns 1
// when the port is open, 0 when not.
int ConnectDriverPort(CSerial& port, const CLightControlInfo& info, CSerial::EBaudrate lineBaud,
                      int& portIndex, int& baudRate, int& connected);

// A serial driver's Disconnect: if connected, connected = 0 and the port is closed. Sends nothing.
void DisconnectDriverPort(CSerial& port, int& connected);

// The Disconnect of a driver that switches its controller off first: if connected, runs
// switchOff while the driver still counts itself connected (so its commands go out), then
// connected = 0 and the port is closed.
template <typename SwitchOff>
void DisconnectDriverPort(CSerial& port, int& connected, SwitchOff switchOff) {
    if (!connected)
        return;
    switchOff();
    connected = 0;
    port.Close();
}

// Runs step(channel) for the channels 0 to count - 1 in turn with a pause after each one, the
// last included, which gives the controller time between its commands. The
// steps' results are not examined.
template <typename Step> void StepChannelsWithPause(int count, lcwin::DWORD pauseMs, Step step) {
    for (int channel = 0; channel < count; ++channel) {
        step(channel);
        lcwin::Sleep(pauseMs);
    }
}

// The read-back of a stored value: not connected gives 0 with the output untouched; connected
// gives the value and 1.
int ReportStored(int connected, int stored, int& out);
int ReportStored(int connected, int stored, double& out);

} // namespace lightcontrol
