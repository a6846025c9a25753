#pragma once

// For tests that must listen on a fixed privileged port (the Shinhan TCP controller's 88): moves
// the test process into a network namespace of its own, so that it may bind the port without
// root and never meets another test process on it.

#include <string>

namespace nettest {

// Call before main (from a static constructor). Re-executes the process inside
// `unshare --user --map-root-user --net` (or `unshare --net` as root) when that works, and brings
// up the loopback interface inside; otherwise returns and the process stays where it is.
void EnterPrivateNetwork();

// Whether the process runs in the namespace EnterPrivateNetwork made.
bool InPrivateNetwork();

} // namespace nettest
