#include "station/CStationCommandCounts.h"

namespace lcstation {

CStationCommandCounts::CStationCommandCounts() : m_latency(CStationHistogram::CommandBounds()) {
    for (auto& kind : m_commands)
        for (auto& count : kind)
            count.store(0, std::memory_order_relaxed);
}

void CStationCommandCounts::Answered(int kind, int outcome,
                                     std::optional<std::chrono::nanoseconds> took) {
    if (kind < 0 || kind >= kKinds || outcome < 0 || outcome >= kOutcomes)
        return;
    // The time first: a scrape that sees the command counted sees its time counted too, so the
    // latency count never runs ahead of the commands.
    if (took)
        m_latency.Observe(*took);
    m_commands[kind][outcome].fetch_add(1, std::memory_order_release);
}

void CStationCommandCounts::StatusAnswered(int driverResult, long long unixMs) {
    m_lastStatus.store(driverResult, std::memory_order_relaxed);
    m_lastStatusMs.store(unixMs, std::memory_order_release);
}

uint64_t CStationCommandCounts::Commands(int kind, int outcome) const {
    if (kind < 0 || kind >= kKinds || outcome < 0 || outcome >= kOutcomes)
        return 0;
    return m_commands[kind][outcome].load(std::memory_order_acquire);
}

bool CStationCommandCounts::LastStatus(int& driverResult, long long& unixMs) const {
    unixMs = m_lastStatusMs.load(std::memory_order_acquire);
    driverResult = m_lastStatus.load(std::memory_order_relaxed);
    return unixMs != 0;
}

} // namespace lcstation
