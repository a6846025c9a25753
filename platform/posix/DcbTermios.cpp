/*
 * Carries line settings between the DCB and the termios record, bit by bit, with one table serving
 * both directions of the bit rate. At open, MakeRaw prepares the record and DcbForOpenedDevice
 * reads the first block from it. A change passes ValidDcb before DcbIntoTermios edits a record the
 * device gave, and OnlyLineForced judges what came back if the device objected. A query goes
 * through DcbFromTermios, which lays the record over the kept block.
 */
#include "platform/posix/DcbTermios.h"

namespace lcwin {

namespace {

struct SpeedEntry {
    DWORD rate;
    speed_t code;
};
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

BYTE DataBits(tcflag_t cflag) {
    switch (cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

BYTE Parity(tcflag_t cflag) {
    if (!(cflag & PARENB))
        return NOPARITY;
    // CMSPAR changes what PARODD means, from odd or even to mark or space, so it has to be tested
    // first.
    if (cflag & CMSPAR)
        return (cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    return (cflag & PARODD) ? ODDPARITY : EVENPARITY;
}

tcflag_t ParityFlags(BYTE parity) {
    switch (parity) {
    case ODDPARITY:
        return PARENB | PARODD;
    case EVENPARITY:
        return PARENB;
    case MARKPARITY:
        return PARENB | PARODD | CMSPAR;
    case SPACEPARITY:
        return PARENB | CMSPAR;
    default:
        return 0;
    }
}

// The members every block of the platform starts with.
DCB PlatformBlock() {
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.fBinary = 1;
    d.fDtrControl = DTR_CONTROL_ENABLE;
    d.fRtsControl = RTS_CONTROL_ENABLE;
    d.XonLim = 2048;
    d.XoffLim = 512;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    return d;
}

} // namespace

bool StandardSpeed(DWORD rate, speed_t* code) {
    for (const SpeedEntry& e : kSpeeds) {
        if (e.rate == rate) {
            *code = e.code;
            return true;
        }
    }
    return false;
}

DWORD RateFromCode(speed_t code) {
    for (const SpeedEntry& e : kSpeeds) {
        if (e.code == code)
            return e.rate;
    }
    return 0;
}

bool ValidDcb(const DCB& d) {
    // The stop bit rules follow from termios having one flag, CSTOPB, for anything longer than 1
    // stop bit: with 5 data bits it stands for 1.5, otherwise for 2.
    return !(d.BaudRate == 0 || d.ByteSize < 5 || d.ByteSize > 8 || d.Parity > SPACEPARITY ||
             d.StopBits > TWOSTOPBITS || (d.StopBits == ONE5STOPBITS && d.ByteSize != 5) ||
             (d.StopBits == TWOSTOPBITS && d.ByteSize == 5) ||
             ((d.fOutX || d.fInX) && d.XonChar == d.XoffChar));
}

void MakeRaw(termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK | IMAXBEL);
    // With PARMRK on and ISTRIP off, a received 0xFF arrives doubled and a break arrives as FF 00
    // 00, so whoever reads the stream has to undo the marking.
    t.c_iflag |= PARMRK;
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

DCB DcbForOpenedDevice(const termios& t) {
    // BaudRate stays 0 in this block; GetState fills in the line's rate when it reports.
    DCB d = PlatformBlock();
    d.ByteSize = DataBits(t.c_cflag);
    d.Parity = Parity(t.c_cflag);
    d.StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    return d;
}

DCB DefaultDcb() {
    DCB d = PlatformBlock();
    d.BaudRate = 9600;
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
    return d;
}

bool DcbIntoTermios(const DCB& d, termios& t) {
    speed_t code = B9600;
    // For a rate outside the table, such as 250000, the record keeps the speed it had and the
    // caller sets the rate after applying the record.
    const bool custom = !StandardSpeed(d.BaudRate, &code);
    if (!custom) {
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
    }
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // Each bit decided below is cleared first, so nothing of the previous line survives in the
    // record.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // ByteSize 5 to 8 picks index 0 to 3; a 4 would read before the array, which is why the block
    // must have been checked.
    t.c_cflag |= kSizes[d.ByteSize - 5] | CREAD | CLOCAL | ParityFlags(d.Parity);
    if (d.StopBits != ONESTOPBIT)
        t.c_cflag |= CSTOPB;
    // One flag covers both directions, so a block that asks only for the RTS handshake reads back
    // with fOutxCtsFlow set as well.
    if (d.fOutxCtsFlow || d.fRtsControl == RTS_CONTROL_HANDSHAKE)
        t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF | IXANY | IGNPAR);
    if (d.fParity)
        t.c_iflag |= INPCK;
    if (d.fOutX)
        t.c_iflag |= IXON;
    if (d.fInX)
        t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(d.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(d.XoffChar);
    return custom;
}

DCB DcbFromTermios(const termios& t, const DCB& kept, DWORD rate, bool lineForced) {
    DCB out = kept;
    out.DCBlength = sizeof(DCB);
    out.BaudRate = rate;
    if (!lineForced) {
        out.ByteSize = DataBits(t.c_cflag);
        out.Parity = Parity(t.c_cflag);
    }
    // Uses the byte size settled just above: with CSTOPB set, 5 data bits report 1.5 stop bits and
    // 8 report 2, even when the 5 comes from the kept block.
    out.StopBits =
        (t.c_cflag & CSTOPB) ? (out.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS) : ONESTOPBIT;
    out.fParity = (t.c_iflag & INPCK) ? 1 : 0;
    out.fOutxCtsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
    out.fOutX = (t.c_iflag & IXON) ? 1 : 0;
    out.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
    out.XonChar = static_cast<char>(t.c_cc[VSTART]);
    out.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    return out;
}

bool OnlyLineForced(const termios& asked, const termios& applied) {
    // A difference in PARODD, the stop bits, CTS flow or any input flag still counts as a refusal;
    // the output and local flags and the control characters are not compared.
    constexpr tcflag_t kForced = CSIZE | PARENB;
    return (applied.c_cflag & ~kForced) == (asked.c_cflag & ~kForced) &&
           applied.c_iflag == asked.c_iflag;
}

} // namespace lcwin
