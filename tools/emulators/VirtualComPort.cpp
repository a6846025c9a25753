#include "tools/emulators/VirtualComPort.h"

#include "platform/emulation/PseudoTerminal.h"
#include "platform/emulation/RawIo.h"

#include <atomic>
#include <cstring>

namespace lcemu {

namespace {

// The master side of the pair as the emulator's link. Dropping the line closes the master; the
// registration goes with the object.
class PtyLink : public IEmulatorLink {
public:
    explicit PtyLink(bool registered) : m_registered(registered) {}
    ~PtyLink() override {
        if (m_registered)
            m_pty.UnregisterComPort();
    }

    lcwin::PseudoTerminal& Pty() { return m_pty; }

    long Read(void* buffer, size_t size, unsigned long timeoutMs) override {
        if (!m_pty.IsOpen())
            return -1;
        if (m_rest.empty()) {
            m_rest = m_pty.ReadMaster(1, timeoutMs);
            if (m_rest.empty())
                return 0;
            const std::vector<unsigned char> more = m_pty.DrainMaster();
            m_rest.insert(m_rest.end(), more.begin(), more.end());
        }
        // What does not fit stays for the next call.
        const size_t n = m_rest.size() < size ? m_rest.size() : size;
        std::memcpy(buffer, m_rest.data(), n);
        m_rest.erase(m_rest.begin(), m_rest.begin() + static_cast<long>(n));
        return static_cast<long>(n);
    }

    bool Write(const void* data, size_t size) override {
        return m_pty.IsOpen() && m_pty.WriteMaster(data, size);
    }

    void Drop() override {
        m_dropped = true;
        m_pty.HangUp();
    }

    bool LineSettings(SerialLineSettings& settings) const override {
        lcwin::PtyLineSettings pty;
        if (!m_pty.IsOpen() || !m_pty.LineSettings(&pty))
            return false;
        settings.baud = pty.baudRate;
        settings.twoStopBits = pty.twoStopBits;
        settings.rtsCts = pty.rtsCts;
        settings.xonXoff = pty.xonOutput || pty.xonInput;
        return true;
    }

    // Called before the runner's thread starts; Wake may not touch the pair itself, which the
    // thread owns.
    void KeepSlavePath() { m_slavePath = m_pty.SlavePath(); }

    // A byte written on the port's side makes the master readable; the runner drops it. Not
    // after a hang-up: the device name may belong to another pair by then.
    void Wake() override {
        if (m_dropped || m_slavePath.empty())
            return;
        const int fd = lcwin::RawOpenDevice(m_slavePath.c_str());
        if (fd < 0)
            return;
        const unsigned char nothing = 0;
        lcwin::RawWrite(fd, &nothing, 1);
        lcwin::RawClose(fd);
    }

private:
    lcwin::PseudoTerminal m_pty;
    bool m_registered;
    std::atomic<bool> m_dropped{false};
    std::string m_slavePath;
    std::vector<unsigned char> m_rest;
};

} // namespace

bool OpenVirtualComPort(int registerAs, std::unique_ptr<IEmulatorLink>& link,
                        std::string& devicePath, std::string& error) {
    link.reset();
    auto pty = std::make_unique<PtyLink>(registerAs > 0);
    if (!pty->Pty().IsOpen()) {
        error =
            std::string("cannot open a pseudo-terminal: ") + std::strerror(pty->Pty().LastError());
        return false;
    }
    if (registerAs > 0 && !pty->Pty().RegisterAsComPort(registerAs)) {
        error = "cannot register the pseudo-terminal as COM" + std::to_string(registerAs);
        return false;
    }
    devicePath = pty->Pty().SlavePath();
    pty->KeepSlavePath();
    link = std::move(pty);
    return true;
}

} // namespace lcemu
