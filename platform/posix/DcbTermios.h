#pragma once

// The translation between the platform's device control block (DCB) and a tty's termios record,
// as pure functions over values: no descriptor, no state, so every rule can be checked without a
// port. What termios cannot hold (DTR/RTS states, the event character, DSR flow) stays in the
// block the port keeps; the bit rates outside termios' fixed set go through TermiosSpeed.h.

#include "platform/WinTypes.h"

#include <termios.h>

namespace lcwin {

// The termios code of a standard bit rate; false for a rate outside the fixed set.
bool StandardSpeed(DWORD rate, speed_t* code);
// The bit rate of a termios code; 0 for a code outside the fixed set.
DWORD RateFromCode(speed_t code);

// Whether the block names a line the port can be asked for: a rate above 0, 5 to 8 data bits,
// a parity and stop bits of the platform's sets (1.5 stop bits only with 5 data bits, 2 never
// with 5), and distinct XON and XOFF characters when software flow control is on.
bool ValidDcb(const DCB& dcb);

// Raw mode on top of what the device had: no echo, no line editing, no translation; break and
// line errors marked in the stream (PARMRK); reads that never block (VMIN 1, VTIME 0).
void MakeRaw(termios& t);

// The block a freshly opened port starts with: the platform's defaults (DTR and RTS on, the usual
// flow limits and XON/XOFF characters) with the data bits, parity and stop bits the device has.
DCB DcbForOpenedDevice(const termios& t);

// The platform's default configuration of a port: 9600 baud, 8 data bits, no parity, 1 stop bit,
// DTR and RTS on.
DCB DefaultDcb();

// Writes the block's line into the record: bit rate (when standard), data bits, parity, stop
// bits, CTS flow, parity checking and XON/XOFF flow with their characters; the receiver stays on
// and the modem lines ignored. Returns true when the rate is not standard and has to be set
// apart (SetTtyBitRate). The block must be ValidDcb.
bool DcbIntoTermios(const DCB& dcb, termios& t);

// The block as a query reports it: kept holds what termios cannot (and the data bits and parity
// when lineForced, a device that replaced them, as a pseudo-terminal does); rate is the line's bit
// rate; the rest is read from the record.
DCB DcbFromTermios(const termios& t, const DCB& kept, DWORD rate, bool lineForced);

// Whether a record the device applied differs from the one asked for only in the data bits and
// the parity enable, which a pseudo-terminal replaces with its own.
bool OnlyLineForced(const termios& asked, const termios& applied);

} // namespace lcwin
