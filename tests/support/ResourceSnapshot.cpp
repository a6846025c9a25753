/*
 * Counts what the process holds at one moment and compares two such counts. SettlesTo repeats Take
 * and NoMoreThan until the counts are back at the baseline or time runs out, and Text words a
 * snapshot for a message.
 */
#include "ResourceSnapshot.h"

#include "platform/emulation/ProcessInfo.h"
#include "platform/internal/Kernel.h"
#include "platform/internal/Thread.h"

#include <chrono>
#include <thread>

ResourceSnapshot ResourceSnapshot::Take() {
    // The thread sanitizer starts a helper thread of its own with the process's first thread;
    // one thread started and ended before the first snapshot keeps it out of the comparisons.
    static const bool helpersStarted = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)helpersStarted;
    ResourceSnapshot s;
    s.descriptors = lcwin::OpenDescriptorCount();
    s.handles = lcwin::LiveHandleCount();
    s.threads = lcwin::ProcessThreadCount();
    s.layerThreads = lcwin::RunningThreadCount();
    return s;
}

// Compares field by field, with no offsetting: 8 descriptors and 5 threads against a baseline of
// 10 and 4 is false.
bool ResourceSnapshot::NoMoreThan(const ResourceSnapshot& baseline) const {
    return descriptors <= baseline.descriptors && handles <= baseline.handles &&
           threads <= baseline.threads && layerThreads <= baseline.layerThreads;
}

std::string ResourceSnapshot::Text() const {
    return std::to_string(descriptors) + " descriptors, " + std::to_string(handles) + " handles, " +
           std::to_string(threads) + " threads (" + std::to_string(layerThreads) +
           " started by the layer)";
}

bool SettlesTo(const ResourceSnapshot& baseline, ResourceSnapshot& now, unsigned timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Taken before the clock is checked, so even a timeoutMs of 0 gets one comparison, and on
        // failure now holds the counts that were too high.
        now = ResourceSnapshot::Take();
        if (now.NoMoreThan(baseline))
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
