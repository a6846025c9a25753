#pragma once

// Runs an emulator on a transport, on a thread of its own: bytes from the driver go into the
// emulator, its answers (and the reports it sends on its own) go back, each frame is described
// to an optional observer, and the session may be recorded. Faults can be injected to exercise
// an application's error handling.
//
// The runner does not own the emulator; the emulator must outlive it. It owns its link or
// listener and stops its thread in Stop or the destructor.

#include "platform/emulation/EmulatorSocket.h"
#include "tools/emulators/CControllerEmulator.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace lcemu {

class CSessionRecorder;

// A byte pipe to the driver (the master side of a pseudo-terminal, for instance).
class IEmulatorLink {
public:
    virtual ~IEmulatorLink() = default;
    // Bytes read (> 0), 0 when nothing came within the time-out, -1 when no peer is there.
    virtual long Read(void* buffer, size_t size, unsigned long timeoutMs) = 0;
    virtual bool Write(const void* data, size_t size) = 0;
    // Drops the line: the driver's side sees a hang-up.
    virtual void Drop() = 0;
    // The line settings the driver's side holds now; false when the link cannot tell.
    virtual bool LineSettings(SerialLineSettings&) const { return false; }
    // Makes a Read waiting on another thread return at once (it may return a byte that the
    // caller then ignores); called while the link is being stopped.
    virtual void Wake() {}
};

enum class FaultKind {
    None,
    Silent,  // takes the bytes, acts on nothing and answers nothing
    Late,    // answers only after delayMs
    Garbage, // answers with bytes that are no frame of the protocol
    BadCrc,  // answers with the last byte (the check byte of a framed answer) flipped
    HangUp,  // drops the line once afterFrames frames have been parsed
    Refuse,  // refuses connections (TCP) or drops the line at once (serial)
};

struct Fault {
    FaultKind kind = FaultKind::None;
    unsigned delayMs = 0;
    unsigned afterFrames = 0;
};

// Parses a fault text: none, silent, late:MS, garbage, bad-crc, hangup[:N], refuse.
bool ParseFault(const std::string& text, Fault& fault);

class CEmulatorRunner {
public:
    using Observer = std::function<void(const std::string& line)>;

    explicit CEmulatorRunner(CControllerEmulator& emulator);
    CEmulatorRunner(const CEmulatorRunner&) = delete;
    CEmulatorRunner& operator=(const CEmulatorRunner&) = delete;
    ~CEmulatorRunner();

    void SetFault(const Fault& fault);
    // Stops or resumes answering while the runner serves (a stopped controller): any thread may
    // call it, unlike SetFault, which is for before the start.
    void Silence(bool silent) { m_silenced = silent; }
    // Called on the runner's thread for every chunk in or out and every frame decoded.
    void SetObserver(Observer observer);
    // Records the session from now on; the recorder must outlive the runner.
    void SetRecorder(CSessionRecorder* recorder);

    // Serves a link (taken over) until Stop.
    void StartSerial(std::unique_ptr<IEmulatorLink> link);
    // Listens on host:port and serves one connection at a time until Stop.
    bool StartTcp(const char* host, int port, std::string& error);
    int ListeningPort() const { return m_listener.Port(); }
    // Sends the emulator's level report to the connected driver as soon as possible.
    void RequestReport() { m_reportRequested = true; }
    // Number of connections accepted (TCP) so far.
    int Connections() const { return m_connections; }
    // Bytes taken from the driver and bytes sent to it so far.
    size_t BytesFromDriver() const { return m_bytesIn; }
    size_t BytesToDriver() const { return m_bytesOut; }
    // Status answers sent so far, as the emulator describes them: OK, and anything else.
    size_t StatusAnswersOk() const { return m_statusOk; }
    size_t StatusAnswersNotOk() const { return m_statusNotOk; }
    // Stops the thread; it is woken at once rather than at the end of its read time-out.
    void Stop();

private:
    void SerialLoop();
    void TcpLoop();
    // Handles one chunk from the driver; returns what to send back.
    std::string Handle(const char* data, size_t size);
    std::string Damage(std::string answer) const;
    void Emit(const std::string& line);
    void RecordOut(const std::string& bytes);

    CControllerEmulator& m_emulator;
    Fault m_fault;
    std::atomic<bool> m_silenced{false};
    Observer m_observer;
    CSessionRecorder* m_recorder = nullptr;
    std::unique_ptr<IEmulatorLink> m_link;
    lcwin::EmulatorListener m_listener;
    std::string m_listenHost;
    std::thread m_thread;
    std::atomic<size_t> m_bytesIn{0};
    std::atomic<size_t> m_bytesOut{0};
    std::atomic<size_t> m_statusOk{0};
    std::atomic<size_t> m_statusNotOk{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_reportRequested{false};
    std::atomic<int> m_connections{0};
};

// A text of the bytes in hexadecimal, "4C 31 0D".
std::string HexText(const std::string& bytes);
// The bytes as text with control bytes escaped, "L1128\\r\\n".
std::string PrintableText(const std::string& bytes);

} // namespace lcemu
