#pragma once

// The callback a C interface light installs in its driver: it hands the driver's texts to the
// message function the C program gave (lc_set_message_handler), or drops them when there is
// none. Owned by the light, beside the driver it listens to.

#include "include/lightcontrol_c.h"
#include "lightcontrol/ILightControl2Parent.h"

namespace lccapi {

class CApiParent : public ILightControl2Parent {
public:
    // Calls the installed function with the text; 0 (the driver ignores the result).
    int DisplayMessage(int controllerIndex, const char* text) override;
    // The function and its user pointer; a null fn drops texts from now on.
    void SetHandler(lc_message_fn fn, void* user);

private:
    lc_message_fn m_fn = nullptr;
    void* m_user = nullptr;
};

} // namespace lccapi
