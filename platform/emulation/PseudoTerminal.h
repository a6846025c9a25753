#pragma once

// A pseudo-terminal pair that stands in for a serial line: the slave side is the "device" the
// code under test opens as a COM port, the master side is the far end (the controller, or an
// emulator of one). Used by the serial tests and the controller emulators.
//
// The object owns both descriptors. It also keeps a descriptor of the slave open itself, so that
// the master never sees the line drop between two opens of the port, and so that the settings the
// port applied can be read back. HangUp closes the master: every open of the slave then hangs up,
// as a pulled USB adapter does. Not thread-safe; one thread drives the master side.

#include "platform/WinTypes.h"
#include "platform/emulation/PtyLineSettings.h"

#include <cstddef>
#include <string>
#include <vector>

namespace lcwin {

class PseudoTerminal {
public:
    // Opens a new pair; IsOpen tells whether that worked (LastError has the errno otherwise).
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool IsOpen() const { return m_master >= 0; }
    int LastError() const { return m_error; }
    const std::string& SlavePath() const { return m_slavePath; }
    int MasterFd() const { return m_master; }

    // Waits until n bytes have arrived from the port or timeoutMs has passed, and returns what
    // arrived (possibly fewer bytes, or none).
    std::vector<unsigned char> ReadMaster(size_t n, DWORD timeoutMs);
    // Whatever the port has sent so far, without waiting.
    std::vector<unsigned char> DrainMaster();
    // Writes all bytes to the port's input; false if the line is down.
    bool WriteMaster(const void* data, size_t size);
    bool WriteMaster(const std::vector<unsigned char>& bytes) {
        return WriteMaster(bytes.data(), bytes.size());
    }

    // Closes the master: the port hangs up.
    void HangUp();
    // A new pair after a hang-up, registered again under the same port number if it was.
    bool Reopen();

    // Makes the slave reachable as COMn: a symlink COMn in a folder of this process's own, which
    // becomes the process's port folder (lcwin::SetComPortFolder, when it is not that already).
    bool RegisterAsComPort(int number);
    void UnregisterComPort();
    int ComPortNumber() const { return m_number; }
    // The folder of COMn entries of this process.
    static std::string PortDirectory();
    // A port number no other pseudo-terminal of this process has registered.
    static int NextFreePortNumber();

    bool LineSettings(PtyLineSettings* settings) const;

private:
    bool OpenPair();
    void ClosePair();

    int m_master = -1;
    int m_slaveKeeper = -1;
    int m_error = 0;
    int m_number = 0;
    std::string m_slavePath;
};

} // namespace lcwin
