#pragma once

// Bit rates of a tty through the kernel's extended terminal record, which holds any rate as a
// number (the classic record only knows a fixed set). Kept apart because the kernel's record and
// the C library's <termios.h> cannot share one translation unit.

namespace lcwin {

// The output bit rate of the tty, or 0 when it cannot be read (errno is set).
unsigned TtyBitRate(int fd);
// Sets both bit rates of the tty to any rate; false with errno when the device refuses.
bool SetTtyBitRate(int fd, unsigned rate);

} // namespace lcwin
