/*
 * Reads a tty's termios2 record, and changes a rate by writing the same record back.
 */
#include "platform/posix/TermiosSpeed.h"

#include "platform/posix/SystemCall.h"

#include <asm/termbits.h>

namespace lcwin {

unsigned TtyBitRate(int fd) {
    termios2 t{};
    if (Ioctl(fd, TCGETS2, &t) < 0)
        return 0;
    return t.c_ospeed;
}

bool SetTtyBitRate(int fd, unsigned rate) {
    termios2 t{};
    if (Ioctl(fd, TCGETS2, &t) < 0)
        return false;
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    // BOTHER tells the kernel to take the numbers in c_ispeed and c_ospeed.
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    return Ioctl(fd, TCSETS2, &t) == 0;
}

} // namespace lcwin
