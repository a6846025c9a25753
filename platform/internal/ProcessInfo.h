#pragma once

// What the process holds right now, for resource checks in tests and benchmarks.

#include "platform/Export.h"

#include <cstddef>

namespace lcwin {

// Open file descriptors of the process.
LCW_API size_t OpenDescriptorCount();
// Threads of the process (all of them, not only those the layer started).
LCW_API size_t ProcessThreadCount();
// CPU time (user + system) the process has used, in microseconds.
LCW_API long long ProcessCpuMicros();
// Number of processors online.
LCW_API unsigned OnlineCpuCount();

} // namespace lcwin
