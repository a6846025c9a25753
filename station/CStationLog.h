#pragma once

// The station's log: one line per event, "2026-01-02T03:04:05.678Z warn  [top-ring] link down:
// write failed", with a level and the controller's name (or "station"). Lines below the chosen
// level are dropped. Lines go to stderr (the service manager's journal) unless a sink is set.
// Thread-safe; every worker and the HTTP server log through one object.

#include <functional>
#include <mutex>
#include <string>

namespace lcstation {

enum class LogLevel { Debug, Info, Warn, Error };

class CStationLog {
public:
    using Sink = std::function<void(const std::string& line)>;

    // The level of a name ("debug", "info", "warn", "error"); false for any other text.
    static bool ParseLevel(const std::string& name, LogLevel& level);
    static const char* LevelName(LogLevel level);

    void SetLevel(LogLevel level);
    // Lines go to the sink instead of stderr (tests read them); an empty sink restores stderr.
    void SetSink(Sink sink);
    // Writes one line when `level` is at or above the chosen level. Line breaks in the message
    // become spaces, so every event stays one line.
    void Write(LogLevel level, const std::string& who, const std::string& message);

    void Debug(const std::string& who, const std::string& m) { Write(LogLevel::Debug, who, m); }
    void Info(const std::string& who, const std::string& m) { Write(LogLevel::Info, who, m); }
    void Warn(const std::string& who, const std::string& m) { Write(LogLevel::Warn, who, m); }
    void Error(const std::string& who, const std::string& m) { Write(LogLevel::Error, who, m); }

private:
    std::mutex m_mutex;
    LogLevel m_level = LogLevel::Info;
    Sink m_sink;
};

// The time now as UTC ISO 8601 with milliseconds, "2026-01-02T03:04:05.678Z".
std::string UtcTimestamp();
// Milliseconds since 1970 now (for "since" fields).
long long UnixMillis();

} // namespace lcstation
