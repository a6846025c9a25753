#pragma once

// The virtual COM port of the Windows tests under Wine, with the API of the Linux tests' fixture:
// a pseudo-terminal on the Linux side (tests/wine/pty_server.py) that the Wine prefix maps as
// COMn. The test plays the controller on the far end (ReadMaster / WriteMaster) and reads back
// the line settings the code under test applied, through the server's loopback connection
// (LIGHTCONTROL_PTY_SERVER holds its port).

#include "platform/emulation/PtyLineSettings.h"

#include <string>
#include <vector>

// The pseudo-terminal behind a virtual port, for the calls the Linux tests make on the fixture's
// own: its link in the Wine prefix goes and comes back (the device is unplugged and back).
class VirtualPtyLine {
public:
    explicit VirtualPtyLine(int port) : m_port(port) {}
    // Links the line as COMn (again).
    bool RegisterAsComPort(int number);
    // Removes its link: opening COMn fails as for a missing device.
    void UnregisterComPort();

private:
    int m_port;
};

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
    // A fresh line under the same number, linked again if it was.
    bool Reopen();

    VirtualPtyLine& Pty() { return m_line; }

private:
    int m_number;
    bool m_open = false;
    VirtualPtyLine m_line{m_number};
};

// Whether the tests run under Wine (where the skips for its known differences apply).
bool RunningUnderWine();
