/*
 * Moves bytes between a driver and an emulator on one worker thread, and disturbs the traffic when
 * a fault is set. SerialLoop and TcpLoop pass each chunk they read to Handle, which feeds the
 * emulator, emits its events and returns the answer, delayed or damaged if the fault asks for it.
 * The loop writes that answer and RecordOut counts and records it. The fault, observer and
 * recorder are plain fields read without a lock, so they must be set before a start; atomics carry
 * the stop flag, requests and counters between threads.
 */
#include "tools/emulators/CEmulatorRunner.h"

#include "platform/emulation/RawIo.h"
#include "tools/emulators/CSessionRecorder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace lcemu {

std::string HexText(const std::string& bytes) {
    std::string out;
    char hex[4];
    for (unsigned char c : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", c);
        if (!out.empty())
            out += ' ';
        out += hex;
    }
    return out;
}

std::string PrintableText(const std::string& bytes) {
    return CControllerEmulator::PrintableBytes(bytes);
}

bool ParseFault(const std::string& text, Fault& fault) {
    Fault f;
    const size_t colon = text.find(':');
    // Without a colon, find returns npos and substr takes the whole text as the kind.
    const std::string kind = text.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : text.substr(colon + 1);
    unsigned number = 0;
    if (!arg.empty()) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(arg.c_str(), &end, 10);
        // Trailing characters are refused, so "late:5s" fails. The upper limit holds for
        // milliseconds and frame counts alike.
        if (!end || *end != '\0' || v > 3600000UL)
            return false;
        number = static_cast<unsigned>(v);
    }
    if (kind == "none")
        f.kind = FaultKind::None;
    else if (kind == "silent")
        f.kind = FaultKind::Silent;
    else if (kind == "late") {
        f.kind = FaultKind::Late;
        f.delayMs = arg.empty() ? 2000 : number;
    } else if (kind == "garbage")
        f.kind = FaultKind::Garbage;
    else if (kind == "bad-crc")
        f.kind = FaultKind::BadCrc;
    else if (kind == "hangup") {
        f.kind = FaultKind::HangUp;
        // A bare "hangup" leaves the count at 0, which the loops treat as reached, so the line
        // drops after the first chunk.
        f.afterFrames = number;
    } else if (kind == "refuse")
        f.kind = FaultKind::Refuse;
    else
        return false;
    // Only late and hangup take a number; "silent:5" is an error.
    if (!arg.empty() && f.kind != FaultKind::Late && f.kind != FaultKind::HangUp)
        return false;
    // The result is copied out only here, so a failed parse leaves the caller's fault as it was.
    fault = f;
    return true;
}

CEmulatorRunner::CEmulatorRunner(CControllerEmulator& emulator) : m_emulator(emulator) {}

CEmulatorRunner::~CEmulatorRunner() {
    // Destroying a std::thread that is still joinable ends the program, so the thread is joined
    // first.
    Stop();
}

void CEmulatorRunner::SetFault(const Fault& fault) {
    m_fault = fault;
}

void CEmulatorRunner::SetObserver(Observer observer) {
    m_observer = std::move(observer);
}

void CEmulatorRunner::SetRecorder(CSessionRecorder* recorder) {
    m_recorder = recorder;
}

void CEmulatorRunner::StartSerial(std::unique_ptr<IEmulatorLink> link) {
    // An earlier thread must have ended before its link is replaced. The new thread starts last,
    // once the link and the stop flag are in place.
    Stop();
    m_link = std::move(link);
    m_stop = false;
    m_thread = std::thread([this] { SerialLoop(); });
}

bool CEmulatorRunner::StartTcp(const char* host, int port, std::string& error) {
    Stop();
    if (!m_listener.Listen(host, port, error))
        return false;
    // A listener on every address is woken through loopback.
    m_listenHost = host && *host && std::string(host) != "0.0.0.0" ? host : "127.0.0.1";
    m_stop = false;
    m_thread = std::thread([this] { TcpLoop(); });
    return true;
}

void CEmulatorRunner::Stop() {
    // The flag is set before the wake-up, so a loop that returns from its wait finds it set and
    // leaves.
    m_stop = true;
    if (m_thread.joinable()) {
        // The thread waits in a read or an accept with a time-out; wake it so that stopping
        // costs no more than the thread's current step.
        if (m_link)
            m_link->Wake();
        if (m_listener.IsListening()) {
            const int fd = lcwin::RawTcpConnect(m_listenHost.c_str(),
                                                static_cast<unsigned short>(m_listener.Port()));
            if (fd >= 0)
                lcwin::RawClose(fd);
        }
        m_thread.join();
    }
    // The loops use the listener and the link until they return, so both are released only after
    // the join.
    m_listener.Close();
    m_link.reset();
}

void CEmulatorRunner::Emit(const std::string& line) {
    if (m_observer)
        m_observer(line);
}

void CEmulatorRunner::RecordOut(const std::string& bytes) {
    if (m_recorder && !bytes.empty())
        m_recorder->Record(false, bytes);
    if (!bytes.empty()) {
        m_bytesOut += bytes.size();
        std::string line = "-> " + HexText(bytes);
        const std::string what = m_emulator.DescribeAnswer(bytes);
        // The longer prefix is tested first, since "status OK" also begins with "status" and would
        // otherwise count as not OK.
        if (what.compare(0, 9, "status OK") == 0)
            ++m_statusOk;
        else if (what.compare(0, 6, "status") == 0)
            ++m_statusNotOk;
        if (!what.empty())
            line += "  (" + what + ")";
        Emit(line);
    }
}

std::string CEmulatorRunner::Damage(std::string answer) const {
    if (answer.empty())
        return answer;
    if (m_fault.kind == FaultKind::Garbage) {
        // The length is kept and the bytes follow a fixed pattern, so runs are repeatable: index 0
        // gives 0xA5, index 1 gives 0xA5 ^ 0x25 = 0x80.
        for (size_t i = 0; i < answer.size(); ++i)
            answer[i] = static_cast<char>(0xA5 ^ (i * 37));
    } else if (m_fault.kind == FaultKind::BadCrc) {
        // XOR with a nonzero mask changes the byte whatever its value.
        answer.back() = static_cast<char>(answer.back() ^ 0x5A);
    }
    return answer;
}

std::string CEmulatorRunner::Handle(const char* data, size_t size) {
    const std::string in(data, size);
    m_bytesIn += size;
    if (m_recorder)
        m_recorder->Record(true, in);
    Emit("<- " + HexText(in));
    // A silent controller still has its input counted, recorded and shown, but the emulator gets
    // nothing, so its state and frame counts stand still.
    if (m_fault.kind == FaultKind::Silent || m_silenced)
        return std::string();
    std::string answer = m_emulator.Receive(data, size);
    for (const std::string& event : m_emulator.TakeEvents())
        Emit("   " + event);
    Emit("   state: " + m_emulator.StateText());
    // Reports queued while parsing follow the answer in the same write, and so share its delay and
    // damage.
    answer += m_emulator.TakeUnsolicited();
    if (m_fault.kind == FaultKind::Late && !answer.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(m_fault.delayMs));
    return Damage(answer);
}

void CEmulatorRunner::SerialLoop() {
    char buffer[1024];
    // The thread ends here on its own but stays joinable, so Stop still joins it and releases the
    // link.
    if (m_fault.kind == FaultKind::Refuse) {
        m_link->Drop();
        Emit("line dropped (refuse)");
        return;
    }
    while (!m_stop) {
        const long n = m_link->Read(buffer, sizeof buffer, 50);
        if (m_stop)
            break; // what woke the read is not the driver's
        if (n < 0) {
            // No driver on the line right now; it may open the port again.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (n > 0) {
            // The settings are passed on before Handle, because Receive judges the chunk by the
            // last ones it was given.
            SerialLineSettings seen;
            if (m_link->LineSettings(seen))
                m_emulator.SetLineSettings(seen);
        }
        std::string out;
        if (n > 0)
            out = Handle(buffer, static_cast<size_t>(n));
        // The exchange reads and clears the request in one step, so one made just afterwards is
        // kept for the next pass.
        if (m_reportRequested.exchange(false))
            out += m_emulator.LevelReport();
        if (!out.empty()) {
            m_link->Write(out.data(), out.size());
            RecordOut(out);
        }
        // The answer is written before this test, so the reply to the last frame goes out ahead of
        // the drop.
        if (m_fault.kind == FaultKind::HangUp && n > 0 &&
            m_emulator.FramesParsed() >= m_fault.afterFrames) {
            m_link->Drop();
            Emit("line dropped (hangup)");
            return;
        }
    }
}

void CEmulatorRunner::TcpLoop() {
    char buffer[1024];
    while (!m_stop) {
        lcwin::EmulatorConnection conn = m_listener.Accept(50);
        if (m_stop)
            break; // the connection that woke the accept is Stop's own
        if (!conn.IsOpen())
            continue;
        ++m_connections;
        // Unlike the serial loop, this one keeps accepting, so each later attempt is reset as
        // well.
        if (m_fault.kind == FaultKind::Refuse) {
            conn.Reset();
            Emit("connection refused (reset)");
            continue;
        }
        Emit("connection accepted");
        // Accept is not called again until this loop ends, so a second driver waits while the
        // first is served.
        while (!m_stop && conn.IsOpen()) {
            const long n = conn.Read(buffer, sizeof buffer, 50);
            if (n < 0) {
                Emit("connection closed by the driver");
                break;
            }
            std::string out;
            if (n > 0)
                out = Handle(buffer, static_cast<size_t>(n));
            if (m_reportRequested.exchange(false))
                out += m_emulator.LevelReport();
            if (!out.empty()) {
                conn.Write(out.data(), out.size());
                RecordOut(out);
            }
            // The frame count runs on across connections: once the limit is reached, a new
            // connection is reset after its first chunk unless the emulator has been reset.
            if (m_fault.kind == FaultKind::HangUp && n > 0 &&
                m_emulator.FramesParsed() >= m_fault.afterFrames) {
                conn.Reset();
                Emit("connection reset (hangup)");
                break;
            }
        }
    }
}

} // namespace lcemu
