#pragma once

// Counts heap allocations made through operator new by the calling thread while counting is on,
// and those of every thread of the process.

#include <cstddef>

namespace bench {

void StartCountingAllocations();
// The allocations since StartCountingAllocations; counting stops.
std::size_t StopCountingAllocations();
// Every allocation of every thread since the process started; the difference of two readings
// counts what all threads allocated in between.
std::size_t AllocationsOnAllThreads();

} // namespace bench
