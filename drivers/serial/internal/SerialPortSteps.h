#pragma once

// Steps that the serial drivers built on CSerial share.

#include "drivers/serial/internal/TextFrame.h"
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

} // namespace lightcontrol
