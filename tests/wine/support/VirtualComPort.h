#pragma once

// The virtual COM port of the Windows tests under Wine, with the API of the Linux tests' fixture:
// a pseudo-terminal on the Linux side (tests/wine/pty_server.py) that the Wine prefix maps as
// COMn. The test plays the controller on the far end (ReadMaster / WriteMaster) and reads back
// the line settings the code under test applied, through the server's loopback connection
// (LIGHTCONTROL_PTY_SERVER holds its port).

#include <string>
#include <vector>

namespace lcwin {
// The line settings of a port, as far as the far end sees them.
struct PtyLineSettings {
    unsigned baudRate = 0;
    int dataBits = 8;
    bool parityEnable = false;
    bool parityOdd = false;
    bool twoStopBits = false;
    bool rtsCts = false;
    bool xonOutput = false;
    bool xonInput = false;
};
} // namespace lcwin

class VirtualComPort {
public:
    // number 0 takes the next number no other virtual port of the process uses.
    explicit VirtualComPort(int number = 0);
    ~VirtualComPort();
    VirtualComPort(const VirtualComPort&) = delete;
    VirtualComPort& operator=(const VirtualComPort&) = delete;

    int Number() const { return m_number; }
    // "COMn".
    std::string Name() const;
    bool IsOpen() const { return m_open; }

    // Up to n bytes the port sent, waiting at most timeoutMs for all n to arrive.
    std::vector<unsigned char> ReadMaster(size_t n, unsigned timeoutMs = 1000);
    std::string ReadMasterText(size_t n, unsigned timeoutMs = 1000);
    // Everything the port has sent so far, without waiting.
    std::vector<unsigned char> DrainMaster();
    bool WriteMaster(const std::vector<unsigned char>& bytes);
    bool WriteMaster(const std::string& text);

    unsigned BaudRate() const;
    lcwin::PtyLineSettings Settings() const;

    // The far end goes away: the port hangs up.
    void HangUp();

private:
    int m_number;
    bool m_open = false;
};

// Whether the tests run under Wine (where the skips for its known differences apply).
bool RunningUnderWine();
