#pragma once

// The port steps shared by the serial drivers (drivers/serial) and the port engines
// (drivers/engines): bounded frame writes (also for the engines that keep their own port handle),
// and for the drivers that are their own port (their CSerial base) opening and setting up the
// line, the Connect and Disconnect steps, the channel-by-channel switching with a pause, and the
// read-back of values kept in plain fields.
//
// Frame writes are bounded: every write of a frame of n bytes ends within
// kFrameWriteConstantMs + 2 x (n x 10 x 1000 / bit rate) ms, carried by the port's own write
// time-outs, so the bound holds on every platform the layer runs on.
//
// A stalled line (a controller that stops reading) loses nothing and cuts nothing, this
// library's rule: a frame counts as written (the command returns 1 and stores its value) only
// when it was handed whole to the port's queue; the layer's writes are whole or nothing (a frame
// the line took in part is finished by the port ahead of everything else, see
// platform/internal/Comm.h), so a frame that cannot be handed over within its bound has sent
// nothing, and the command reports 0 and stores nothing. Nothing is ever purged: the queue holds
// frames already reported written. A stalled line is no lost line: the driver stays connected.
// A write that fails because the port is gone (the device removed or hung up, or the handle
// closed under the driver by a copy) closes the driver's port and clears its connected flag, so
// later operations answer as not connected and Connect opens the device again once it is back.
//
// The driver templates take the driver itself. A driver that uses them is a CLightControl and a
// CSerial and names SerialDriverAccess its friend, which reaches the base fields the steps set.

#include "drivers/common/internal/TextFrame.h"
#include "lightcontrol/CLightControlInfo.h"
#include "lightcontrol/internal/PortName.h"
#include "platform/WinTypes.h"
#include "platform/internal/Kernel.h"
#include "serial/CSerial.h"

#include <cstddef>

namespace lightcontrol {

// ---- bounded frame writes -------------------------------------------------------------------

// The fixed part of every frame write's time limit.
constexpr lcwin::DWORD kFrameWriteConstantMs = 500;

// Two byte times (10 bits each) at baud in whole milliseconds, rounded down (20000 / baud), so
// that the port's limit never exceeds the bound; a rate below 1 counts as 110 baud, the slowest
// line there is.
lcwin::DWORD FrameWriteMultiplierMs(long baud);

// Sets the write members of the record for a line at baud (the multiplier above and the
// constant); the read members stay as they are. For an engine that sets its port's time-outs
// with its own record.
void SetFrameWriteTimeouts(lcwin::COMMTIMEOUTS& timeouts, long baud);

// Reads the open port's bit rate and time-outs and sets the write time-outs for that rate, the
// read time-outs unchanged. Call it after the line settings. Returns 0, or the platform's code
// of the query or setting that failed.
long BoundFrameWrites(lcwin::HANDLE port);

// Judges a frame write that has ended. error: 0 when the platform's write call succeeded, else
// its code; written: the bytes handed to the port; size: the frame's bytes. Returns 0 when the
// whole frame was handed over; ERROR_TIMEOUT (1460) when it was not (the write time-out ended it
// with nothing sent); otherwise error. Purges nothing.
long FinishFrameWrite(lcwin::HANDLE port, long error, lcwin::DWORD written, std::size_t size);

// True for the codes of a port that is gone: the device removed or hung up, or the handle
// closed under the caller (the layer's one classification, lcwin::LineGone).
bool PortGone(long code);

// Writes the frame on the port without a record of the caller's (the port's write time-outs
// bound it) and finishes it with FinishFrameWrite; returns that code, 0 when it was written.
long WriteFrame(CSerial& port, const void* data, std::size_t size);

// ---- drivers that are their own port --------------------------------------------------------

// Reaches the base fields of a driver that names it its friend.
struct SerialDriverAccess {
    template <typename Driver> static auto& Connected(Driver& d) { return d.m_bConnected; }
    template <typename Driver> static auto& PortIndex(Driver& d) { return d.m_nPortIndex; }
    template <typename Driver> static auto& BaudRate(Driver& d) { return d.m_nBaudRate; }
    template <typename Driver> static auto& Info(Driver& d) { return d.m_LightControlInfo; }
};

// Closes the port if it is open, opens the device for overlapped I/O with the platform's queue
// sizes and sets the bit rate with 8 data bits, no parity, one stop bit and no handshaking, then
// the frame write time-outs. Returns 0 (open), the error code of the open, or the code of the
// write time-outs that could not be set (the port is closed again). The results of the two
// line-setting calls are not examined: the drivers do not detect settings the device refuses.
long ReopenSerial8N1(CSerial& port, const char* device, CSerial::EBaudrate baud);

// The open part of a serial driver's Connect for a port number already read from the record
// (1 or above): reopens the port named after the number ("COM%d", or "\\\\.\\\\COM%d" from 10
// on) at the line bit rate with ReopenSerial8N1 (failure: connected = 0, the error code is
// returned); then stores the port number, the record's bit rate (a reported value only) and
// connected = 1, and returns 0.
long ReopenNumberedPort(CSerial& port, int number, CSerial::EBaudrate baud);
template <typename Driver>
long OpenDriverPort(Driver& driver, int number, CSerial::EBaudrate baud) {
    using A = SerialDriverAccess;
    const long error = ReopenNumberedPort(driver, number, baud);
    if (error != 0) {
        A::Connected(driver) = 0;
        return error;
    }
    A::PortIndex(driver) = number;
    A::BaudRate(driver) = A::Info(driver).m_nBaudRate;
    A::Connected(driver) = 1;
    return 0;
}

// A serial driver's Connect after it has stored the record: reads the port number from the
// record's port text (below 1: returns 0 and changes nothing), then OpenDriverPort; returns 1
// when the port is open, 0 when not.
template <typename Driver> int ConnectDriverPort(Driver& driver, CSerial::EBaudrate baud) {
    const int number = PortNumberFromText(SerialDriverAccess::Info(driver).m_strConnectionPort);
    if (number < 1)
        return 0;
    return OpenDriverPort(driver, number, baud) == 0 ? 1 : 0;
}

// Closes the port of a driver whose Connect could not send its start-up frames: connected = 0,
// the port closed; returns 0, Connect's result.
template <typename Driver> int FailConnect(Driver& driver) {
    SerialDriverAccess::Connected(driver) = 0;
    static_cast<CSerial&>(driver).Close();
    return 0;
}

// ConnectDriverPort, then startup() (true when every start-up frame went out); when the start-up
// fails the port is closed again (FailConnect). Returns 1 connected, 0 not.
template <typename Driver, typename Startup>
int ConnectDriverPort(Driver& driver, CSerial::EBaudrate baud, Startup startup) {
    if (!ConnectDriverPort(driver, baud))
        return 0;
    return startup() ? 1 : FailConnect(driver);
}

// Writes a whole frame (anything with data() and size()) on the driver's own port; true when it
// went out whole. A port that is gone is closed and the driver no longer counts as connected.
template <typename Driver>
bool WriteDriverFrame(Driver& driver, const void* data, std::size_t size) {
    const long code = WriteFrame(driver, data, size);
    if (code == 0)
        return true;
    if (PortGone(code)) {
        SerialDriverAccess::Connected(driver) = 0;
        static_cast<CSerial&>(driver).Close();
    }
    return false;
}
template <typename Driver, typename Frame>
bool WriteDriverFrame(Driver& driver, const Frame& frame) {
    return WriteDriverFrame(driver, frame.data(), frame.size());
}

// A serial driver's Disconnect: if connected, connected = 0 and the port is closed. Sends nothing.
template <typename Driver> void DisconnectDriverPort(Driver& driver) {
    if (!SerialDriverAccess::Connected(driver))
        return;
    SerialDriverAccess::Connected(driver) = 0;
    static_cast<CSerial&>(driver).Close();
}

// The Disconnect of a driver that switches its controller off first: if connected, runs
// switchOff while the driver still counts itself connected (so its commands go out), then
// connected = 0 and the port is closed (already closed when the line went away meanwhile).
template <typename Driver, typename SwitchOff>
void DisconnectDriverPort(Driver& driver, SwitchOff switchOff) {
    if (!SerialDriverAccess::Connected(driver))
        return;
    switchOff();
    SerialDriverAccess::Connected(driver) = 0;
    static_cast<CSerial&>(driver).Close();
}

// Runs step(channel) for the channels 0 to count - 1 in turn with a pause after each one, the
// last included, which gives the controller time between its commands. Every step is tried;
// the result is 1 when every step returned non-zero, else 0.
template <typename Step> int StepChannelsWithPause(int count, lcwin::DWORD pauseMs, Step step) {
    int all = 1;
    for (int channel = 0; channel < count; ++channel) {
        if (!step(channel))
            all = 0;
        lcwin::Sleep(pauseMs);
    }
    return all;
}

// The read-back of a stored value: not connected gives 0 with the output untouched; connected
// gives the value and 1.
int ReportStored(int connected, int stored, int& out);
int ReportStored(int connected, int stored, double& out);
template <typename Driver, typename Out>
int ReportStored(const Driver& driver, int stored, Out& out) {
    return ReportStored(SerialDriverAccess::Connected(driver), stored, out);
}

} // namespace lightcontrol
