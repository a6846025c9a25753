#pragma once

// Counts the heap allocations made through operator new by every thread of the process while
// counting is on: the caller's, and the threads a driver or a port hands work to.

#include <cstddef>

namespace bench {

void StartCountingAllocations();
// The allocations of all threads since StartCountingAllocations; counting stops.
std::size_t StopCountingAllocations();

} // namespace bench
