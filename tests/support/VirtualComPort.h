#pragma once

#if defined(_WIN32)
// The tests built for Windows run under Wine, on the fixture of the same API that serves the
// port from the Linux side (tests/wine/support).
#include "../wine/support/VirtualComPort.h"
#else

// The virtual COM port of the serial tests: a pseudo-terminal whose slave is registered as COMn.
// The test plays the controller on the master side (ReadMaster / WriteMaster) and reads back the
// line settings the code under test applied to the slave.
//
//   VirtualComPort port;                 // next free number, e.g. COM3
//   driver.Connect(...port.Number()...);
//   EXPECT_EQ(port.ReadMasterText(6), "C1C8\r\n");
//   EXPECT_EQ(port.BaudRate(), 9600u);

#include "platform/emulation/PseudoTerminal.h"

#include <string>
#include <vector>

class VirtualComPort {
public:
    // number 0 takes the next number no other virtual port of the process uses.
    explicit VirtualComPort(int number = 0);

    int Number() const { return m_number; }
    // "COMn".
    std::string Name() const;
    const std::string& SlavePath() const { return m_pty.SlavePath(); }
    bool IsOpen() const { return m_pty.IsOpen(); }

    // Up to n bytes the port sent, waiting at most timeoutMs for all n to arrive.
    std::vector<unsigned char> ReadMaster(size_t n, unsigned timeoutMs = 1000);
    std::string ReadMasterText(size_t n, unsigned timeoutMs = 1000);
    // Everything the port has sent so far, without waiting.
    std::vector<unsigned char> DrainMaster() { return m_pty.DrainMaster(); }
    bool WriteMaster(const std::vector<unsigned char>& bytes) { return m_pty.WriteMaster(bytes); }
    bool WriteMaster(const std::string& text) {
        return m_pty.WriteMaster(text.data(), text.size());
    }

    unsigned BaudRate() const;
    lcwin::PtyLineSettings Settings() const;

    // The far end goes away: the port hangs up.
    void HangUp() { m_pty.HangUp(); }
    // A fresh line under the same number.
    bool Reopen() { return m_pty.Reopen(); }

    lcwin::PseudoTerminal& Pty() { return m_pty; }

private:
    lcwin::PseudoTerminal m_pty;
    int m_number;
};

// Whether the tests run under Wine: never in this build (the Windows build's fixture has the
// same call).
inline bool RunningUnderWine() {
    return false;
}

#endif // _WIN32
