#pragma once

// What the process holds at one moment, for the resource and fault tests: open descriptors,
// live handles of the layer's handle table, threads of the process and threads the layer started.
// Threads the layer starts are detached and leave the process a little after they report their
// end, so a check waits for the counts to settle rather than comparing at once.

#include <cstddef>
#include <string>

struct ResourceSnapshot {
    size_t descriptors = 0;
    size_t handles = 0;
    size_t threads = 0;      // all threads of the process
    size_t layerThreads = 0; // started through the layer and not yet ended

    static ResourceSnapshot Take();

    // Whether nothing is held beyond what the baseline held.
    bool NoMoreThan(const ResourceSnapshot& baseline) const;
    std::string Text() const;
};

// Waits up to timeoutMs until the process holds no more than the baseline; the last snapshot
// taken is returned through now.
bool SettlesTo(const ResourceSnapshot& baseline, ResourceSnapshot& now, unsigned timeoutMs = 5000);
