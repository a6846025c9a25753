/*
 * Sorts each duration into one bucket as it arrives and leaves the adding up to the reader, so an
 * observation touches just one count and the sum.
 */
#include "station/CStationHistogram.h"

namespace lcstation {

CStationHistogram::CStationHistogram(std::vector<double> bounds)
    : m_bounds(std::move(bounds)),
      m_counts(std::make_unique<std::atomic<uint64_t>[]>(m_bounds.size() + 1)) {
    for (size_t i = 0; i <= m_bounds.size(); ++i)
        m_counts[i].store(0, std::memory_order_relaxed);
}

void CStationHistogram::Observe(std::chrono::nanoseconds duration) {
    // A negative count cast to unsigned would wrap to a huge number and spoil the sum for good.
    const long long ns = duration.count() < 0 ? 0 : duration.count();
    const double seconds = static_cast<double>(ns) / 1e9;
    size_t bucket = 0;
    // Bounds are inclusive: with bounds 0.001 and 0.0025, 1 ms lands in bucket 0 and 2 ms in
    // bucket 1. A duration over the last bound stops at the extra +Inf slot.
    while (bucket < m_bounds.size() && seconds > m_bounds[bucket])
        ++bucket;
    m_counts[bucket].fetch_add(1, std::memory_order_relaxed);
    m_sumNs.fetch_add(static_cast<uint64_t>(ns), std::memory_order_relaxed);
}

HistogramSnapshot CStationHistogram::Snapshot() const {
    HistogramSnapshot snapshot;
    snapshot.bounds = m_bounds;
    uint64_t running = 0;
    for (size_t i = 0; i < m_bounds.size(); ++i) {
        // Counts 2, 0, 3 come out as 2, 2, 5.
        running += m_counts[i].load(std::memory_order_relaxed);
        snapshot.buckets.push_back(running);
    }
    snapshot.count = running + m_counts[m_bounds.size()].load(std::memory_order_relaxed);
    snapshot.sumSeconds = static_cast<double>(m_sumNs.load(std::memory_order_relaxed)) / 1e9;
    return snapshot;
}

std::vector<double> CStationHistogram::CommandBounds() {
    return {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 20};
}

std::vector<double> CStationHistogram::WriteBounds() {
    return {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

} // namespace lcstation
