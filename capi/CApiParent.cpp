/*
 * Hands a driver's message to the caller's handler, or drops it when none is set, and answers 0
 * either way.
 */
#include "capi/internal/CApiParent.h"

namespace lccapi {

int CApiParent::DisplayMessage(int, const char* text) {
    if (m_fn)
        m_fn(m_user, text ? text : "");
    return 0;
}

void CApiParent::SetHandler(lc_message_fn fn, void* user) {
    m_fn = fn;
    m_user = fn ? user : nullptr;
}

} // namespace lccapi
