#pragma once

// The Connect, Disconnect and read-back steps shared by the serial drivers that are their own
// port and keep their level and status in plain fields.

#include "lightcontrol/CLightControlInfo.h"
#include "serial/CSerial.h"

namespace lightcontrol {

// A serial driver's Connect after it has stored the record: reads the port number from the
// record's port text (below 1: returns 0 and changes nothing); closes the port if it is open;
// opens the port named after the number ("COM%d", or "\\\\.\\\\COM%d" from 10 on) for overlapped
// I/O with the platform's queue sizes (failure: connected = 0, returns 0); sets the line bit rate,
// 8 data bits, no parity, one stop bit and no handshaking (results not examined); then stores the
// port number, the record's bit rate (a reported value only) and connected = 1, and returns 1.
int ConnectDriverPort(CSerial& port, const CLightControlInfo& info, CSerial::EBaudrate lineBaud,
                      int& portIndex, int& baudRate, int& connected);

// A serial driver's Disconnect: if connected, connected = 0 and the port is closed. Sends nothing.
void DisconnectDriverPort(CSerial& port, int& connected);

// The read-back of a stored value: not connected gives 0 with the output untouched; connected
// gives the value and 1.
int ReportStored(int connected, int stored, int& out);
int ReportStored(int connected, int stored, double& out);

} // namespace lightcontrol
