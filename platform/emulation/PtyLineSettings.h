#pragma once

// The line settings a serial line's far end reads back from a pseudo-terminal: what the code
// under test applied to its port. Plain data, so that the Windows tests' fixture, which reads
// them from the Linux side over loopback, hands back the same record.

namespace lcwin {

// The line settings of the slave as the tty holds them now. A pseudo-terminal always reports 8
// data bits and no parity enable (it forces them), whatever was asked for.
struct PtyLineSettings {
    unsigned baudRate = 0;
    int dataBits = 8;
    bool parityEnable = false;
    bool parityOdd = false;
    bool markSpace = false; // CMSPAR
    bool twoStopBits = false;
    bool rtsCts = false;
    bool xonOutput = false;   // IXON
    bool xonInput = false;    // IXOFF
    bool parityCheck = false; // INPCK
    bool canonical = false;
    bool echo = false;
    unsigned iflag = 0, oflag = 0, cflag = 0, lflag = 0;
};

} // namespace lcwin
