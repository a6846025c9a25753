#pragma once

// Sets or removes a variable of the process environment (tools use it to point the library's
// settings, such as the status-test address, at their emulators). Not thread-safe against
// concurrent readers of the environment: call it before starting threads.

namespace lcwin {

// A null value removes the variable. False when the name is empty or contains '='.
bool SetProcessEnvironment(const char* name, const char* value);

} // namespace lcwin
