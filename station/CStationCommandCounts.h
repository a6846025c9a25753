#pragma once

// What one controller's worker counts for the station's metrics (CStationMetrics shows them):
// every command's answer by kind and outcome, the time from hand-over to answer of the commands
// that went to the worker, and the result of the latest status query (a command's or a probe's).
// Counting is a few relaxed atomic increments on the caller's thread; nothing here takes a lock,
// so counting never holds up a worker. Kinds and outcomes are the indices of CommandKind and
// StationResult (CStationWorker.h), in their order.

#include "station/CStationHistogram.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace lcstation {

class CStationCommandCounts {
public:
    static constexpr int kKinds = 4;    // set channel, all on, all off, status
    static constexpr int kOutcomes = 6; // done, refused, link down, not done, no answer, not saved

    CStationCommandCounts();
    CStationCommandCounts(const CStationCommandCounts&) = delete;
    CStationCommandCounts& operator=(const CStationCommandCounts&) = delete;

    // Counts one answered command; `took` is its time from hand-over to answer when it went to
    // the worker, none when it was answered at once (refused, or the link down). Indices out of
    // range are ignored.
    void Answered(int kind, int outcome, std::optional<std::chrono::nanoseconds> took);
    // Keeps the driver's result of a status query (0 none, 1 OK, 2 error, 3 other) and when.
    void StatusAnswered(int driverResult, long long unixMs);

    // The commands of a kind answered with an outcome so far.
    uint64_t Commands(int kind, int outcome) const;
    // The times of the commands that went to the worker.
    HistogramSnapshot Latency() const { return m_latency.Snapshot(); }
    // The latest status query's driver result and its time (Unix ms); false before the first.
    bool LastStatus(int& driverResult, long long& unixMs) const;

private:
    std::atomic<uint64_t> m_commands[kKinds][kOutcomes];
    CStationHistogram m_latency;
    std::atomic<int> m_lastStatus{0};
    std::atomic<long long> m_lastStatusMs{0};
};

} // namespace lcstation
