#pragma once

// The callback interface an application implements to hear from its drivers. The application
// owns the object and keeps it alive while any driver holds it; drivers never delete it.

#include "platform/Export.h"

class LC_API ILightControl2Parent {
public:
    // A notification to show or log: the driver's controller index and a zero-terminated text
    // that is valid only during the call. The result is ignored.
    virtual int DisplayMessage(int controllerIndex, const char* text) = 0;
    // Drivers never delete the callback; the application's own type may be deleted through it.
    virtual ~ILightControl2Parent() = default;
};
