#pragma once

// The handles the process holds now, for the tests' leak checks: on Linux the layer's handle
// table (lcwin::LiveHandleCount), on Windows the kernel's count of the process's handles. Only
// differences between two counts mean anything.

#include <cstddef>

namespace lctest {
std::size_t LiveHandleCount();
} // namespace lctest
