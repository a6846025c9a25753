#pragma once

// Counts heap allocations made through operator new by the calling thread while counting is on.

#include <cstddef>

namespace bench {

void StartCountingAllocations();
// The allocations since StartCountingAllocations; counting stops.
std::size_t StopCountingAllocations();

} // namespace bench
