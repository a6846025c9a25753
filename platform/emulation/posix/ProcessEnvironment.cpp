/*
 * Rejects unusable names first, then calls setenv with overwriting on, or unsetenv for a null
 * value.
 */
#include "platform/emulation/ProcessEnvironment.h"

#include <cstdlib>
#include <cstring>

namespace lcwin {

bool SetProcessEnvironment(const char* name, const char* value) {
    if (!name || !*name || std::strchr(name, '='))
        return false;
    return (value ? ::setenv(name, value, 1) : ::unsetenv(name)) == 0;
}

} // namespace lcwin
