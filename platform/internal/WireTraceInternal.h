#pragma once

// The layer's side of the wire-trace hook: I/O paths call TraceWire after bytes have moved. With
// no handler installed it costs one atomic load.

#include "platform/WireTrace.h"

#include <atomic>

namespace lcwin {

struct WireTraceSlot {
    std::atomic<WireTraceHandler> handler{nullptr};
    std::atomic<void*> context{nullptr};
};
LCW_INTERNAL WireTraceSlot& WireTraceState();

inline void TraceWire(const char* channel, WireDirection direction, const void* data, size_t size) {
    WireTraceSlot& slot = WireTraceState();
    WireTraceHandler handler = slot.handler.load(std::memory_order_acquire);
    if (handler && size > 0)
        handler(slot.context.load(std::memory_order_acquire), channel ? channel : "", direction,
                static_cast<const unsigned char*>(data), size);
}

} // namespace lcwin
