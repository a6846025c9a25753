#include "lightcontrol/LightControlVersion.h"

// LIGHTCONTROL_VERSION_TEXT comes from the project version of the build (CMakeLists.txt), the one
// place that states it.
const char* LightControlVersion() {
    return LIGHTCONTROL_VERSION_TEXT;
}
