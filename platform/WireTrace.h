#pragma once

// A hook that shows every byte the layer writes to or reads from a port or socket. Off by default
// (the library keeps no log of its own); a tool or an application installs a handler to see the
// traffic, for instance to print it time-stamped.

#include "platform/Export.h"

#include <cstddef>

namespace lcwin {

// Which way the bytes went: Out to the port or peer, In from it.
enum class WireDirection { Out, In };

// channel names the port or peer (the device path, or address:port); data is valid only during
// the call. The handler may run on any thread that does I/O, including port worker threads.
using WireTraceHandler = void (*)(void* context, const char* channel, WireDirection direction,
                                  const unsigned char* data, size_t size);

// Installs a handler (null turns tracing off).
LCW_API void SetWireTraceHandler(WireTraceHandler handler, void* context);

} // namespace lcwin
