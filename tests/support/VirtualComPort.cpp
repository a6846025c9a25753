/*
 * Registers a pseudo-terminal under a COM number and hands its far side to the test; a setup step
 * that does not work is recorded as a test failure.
 */
#include "VirtualComPort.h"

#include <gtest/gtest.h>

VirtualComPort::VirtualComPort(int number)
    : m_number(number > 0 ? number : lcwin::PseudoTerminal::NextFreePortNumber()) {
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failure here is only
    // recorded and the test runs on.
    EXPECT_TRUE(m_pty.IsOpen()) << "no pseudo-terminal: errno " << m_pty.LastError();
    EXPECT_TRUE(m_pty.RegisterAsComPort(m_number)) << "cannot register COM" << m_number;
}

std::string VirtualComPort::Name() const {
    return "COM" + std::to_string(m_number);
}

std::vector<unsigned char> VirtualComPort::ReadMaster(size_t n, unsigned timeoutMs) {
    return m_pty.ReadMaster(n, timeoutMs);
}

std::string VirtualComPort::ReadMasterText(size_t n, unsigned timeoutMs) {
    const std::vector<unsigned char> bytes = ReadMaster(n, timeoutMs);
    return std::string(bytes.begin(), bytes.end());
}

unsigned VirtualComPort::BaudRate() const {
    return Settings().baudRate;
}

lcwin::PtyLineSettings VirtualComPort::Settings() const {
    lcwin::PtyLineSettings s;
    EXPECT_TRUE(m_pty.LineSettings(&s));
    return s;
}
