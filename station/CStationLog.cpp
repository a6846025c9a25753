/*
 * Turns each accepted message into one timestamped line and hands it to the sink, or to stderr
 * when none is set. Write does filtering, formatting and output under the one mutex that also
 * guards level and sink, so lines from different threads neither interleave nor meet a
 * half-changed setting.
 */
#include "station/CStationLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace lcstation {

long long UnixMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string UtcTimestamp() {
    // One clock reading gives both parts, so they cannot disagree across a second boundary: 1234
    // ms becomes second 1 and ".234".
    const long long ms = UnixMillis();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

bool CStationLog::ParseLevel(const std::string& name, LogLevel& level) {
    static const struct {
        const char* name;
        LogLevel level;
    } kLevels[] = {{"debug", LogLevel::Debug},
                   {"info", LogLevel::Info},
                   {"warn", LogLevel::Warn},
                   {"error", LogLevel::Error}};
    // The match is exact and case-sensitive; on no match `level` keeps its old value.
    for (const auto& entry : kLevels)
        if (name == entry.name) {
            level = entry.level;
            return true;
        }
    return false;
}

const char* CStationLog::LevelName(LogLevel level) {
    switch (level) {
    case LogLevel::Debug:
        return "debug";
    case LogLevel::Info:
        return "info";
    case LogLevel::Warn:
        return "warn";
    case LogLevel::Error:
        return "error";
    }
    return "info";
}

void CStationLog::SetLevel(LogLevel level) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_level = level;
}

void CStationLog::SetSink(Sink sink) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = std::move(sink);
}

void CStationLog::Write(LogLevel level, const std::string& who, const std::string& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Relies on LogLevel being declared from least to most severe.
    if (level < m_level)
        return;
    std::string text = message;
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    // Padding to five characters aligns the columns: "warn" becomes "warn ".
    char levelText[8];
    std::snprintf(levelText, sizeof levelText, "%-5s", LevelName(level));
    const std::string line = UtcTimestamp() + " " + levelText + " [" + who + "] " + text;
    if (m_sink) {
        // Runs with the mutex held, so a sink must not call Write, SetLevel or SetSink on this
        // log: it would deadlock.
        m_sink(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

} // namespace lcstation
