#pragma once

// Counts the heap allocations made through operator new by every thread of the process while
// counting is on: the caller's, and the threads a driver or a port hands work to.

#include <cstddef>

namespace bench {

void StartCountingAllocations();
// The allocations of all threads since StartCountingAllocations; counting stops.
std::size_t StopCountingAllocations();
// Every allocation of every thread since the process started; the difference of two readings
// counts what all threads allocated in between.
std::size_t AllocationsOnAllThreads();

} // namespace bench
