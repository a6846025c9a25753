#include "platform/internal/WireTraceInternal.h"

namespace lcwin {

WireTraceSlot& WireTraceState() {
    static WireTraceSlot slot;
    return slot;
}

void SetWireTraceHandler(WireTraceHandler handler, void* context) {
    WireTraceSlot& slot = WireTraceState();
    // Context first, so a handler never sees another handler's context.
    slot.handler.store(nullptr, std::memory_order_release);
    slot.context.store(context, std::memory_order_release);
    slot.handler.store(handler, std::memory_order_release);
}

} // namespace lcwin
