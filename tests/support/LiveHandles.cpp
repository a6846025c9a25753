/*
 * Forwards to the layer's count, so tests need no internal header.
 */
#include "support/LiveHandles.h"

#include "platform/internal/Kernel.h"

namespace lctest {

std::size_t LiveHandleCount() {
    return lcwin::LiveHandleCount();
}

} // namespace lctest
