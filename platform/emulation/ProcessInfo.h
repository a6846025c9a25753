#pragma once

// What the process holds right now, for resource checks in tests and benchmarks.

#include <cstddef>

namespace lcwin {

// Open file descriptors of the process.
size_t OpenDescriptorCount();
// Threads of the process (all of them, not only those the layer started).
size_t ProcessThreadCount();
// CPU time (user + system) the process has used, in microseconds.
long long ProcessCpuMicros();
// Number of processors online.
unsigned OnlineCpuCount();

} // namespace lcwin
