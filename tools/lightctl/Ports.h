#pragma once

// What `lightctl ports` prints: the serial devices of this machine and the COM names that reach
// them, the COM names that running emulators serve, and where COM names are read from. The
// knowledge of devices, the COM map and claims is the platform's (platform/SerialPorts.h); this
// only lays it out for a user.

#include <cstdio>

namespace lightctl {

// Prints the listing to `out`: one line per device (path, kind, USB vendor:product, serial
// number, description), its /dev/serial/by-id names and the COM names that reach it; then each
// COM name a running process serves, with that process; then where COM names come from.
void PrintPorts(std::FILE* out);

} // namespace lightctl
