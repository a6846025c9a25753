#pragma once

// A histogram of durations with fixed buckets, counted without a lock: one atomic count per
// bucket and an atomic sum in nanoseconds, so a worker or the state file's writer adds an
// observation in a few relaxed increments and a scrape reads it at any time. The buckets are
// given once, in seconds, ascending; the last bucket (+Inf) is implied. A snapshot is read
// bucket by bucket while observations go on; its count is the sum of its buckets, so the count
// and the +Inf bucket always agree (the sum may lag by the observation in flight).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace lcstation {

// A histogram as read at one moment.
struct HistogramSnapshot {
    std::vector<double> bounds;    // the upper bounds of the buckets, in seconds (no +Inf)
    std::vector<uint64_t> buckets; // cumulative: observations at or below each bound
    uint64_t count = 0;            // every observation (the +Inf bucket)
    double sumSeconds = 0.0;       // the sum of the observations
};

class CStationHistogram {
public:
    // The upper bounds in seconds, ascending.
    explicit CStationHistogram(std::vector<double> bounds);
    CStationHistogram(const CStationHistogram&) = delete;
    CStationHistogram& operator=(const CStationHistogram&) = delete;

    // Counts one duration (a negative one counts as zero). Any thread; never blocks.
    void Observe(std::chrono::nanoseconds duration);
    // The buckets, count and sum as they are now.
    HistogramSnapshot Snapshot() const;

    // The bounds the station's command latencies use: 1 ms to 20 s (a command's longest wait).
    static std::vector<double> CommandBounds();
    // The bounds of the state file's writes: 0.5 ms to 10 s.
    static std::vector<double> WriteBounds();

private:
    const std::vector<double> m_bounds;
    std::unique_ptr<std::atomic<uint64_t>[]> m_counts; // per bucket, not cumulative; +Inf last
    std::atomic<uint64_t> m_sumNs{0};
};

} // namespace lcstation
